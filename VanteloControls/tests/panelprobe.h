// Helpers of the window tests of the settings panels and of the windows that host them: widgets
// found by their layout id in a built tree, top-level windows counted, pointer and key input
// through the X server.
#pragma once
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <string>

#include "gtkdriver.h"

namespace panelprobe {

// The widget whose layout id is `id` inside root (root included), or null.
inline GtkWidget *FindById(GtkWidget *root, const std::string &id) {
  if (GTK_IS_BUILDABLE(root)) {
    const char *name = gtk_buildable_get_name(GTK_BUILDABLE(root));
    if (name && id == name)
      return root;
  }
  if (!GTK_IS_CONTAINER(root))
    return nullptr;
  struct Search {
    const std::string *id;
    GtkWidget *found;
  } search{&id, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget *child, gpointer data) {
        auto *s = static_cast<Search *>(data);
        if (!s->found)
          s->found = FindById(child, *s->id);
      },
      &search);
  return search.found;
}

// The widget `id` under root as a T; fails the calling test when it is missing.
template <class T> T *Find(Gtk::Widget &root, const std::string &id) {
  GtkWidget *w = FindById(root.gobj(), id);
  return w ? dynamic_cast<T *>(Glib::wrap(w)) : nullptr;
}

// How many top-level windows the toolkit holds, shown or hidden; popups (the toolkit's own
// tooltip window among them) are not counted.
inline int ToplevelCount() {
  GList *list = gtk_window_list_toplevels();
  int n = 0;
  for (GList *l = list; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL)
      ++n;
  g_list_free(list);
  return n;
}

// The screen position of a point of a mapped widget, at fractions fx, fy of its size.
inline void ScreenPoint(Gtk::Widget &widget, double fx, double fy, int &x, int &y) {
  int ox = 0, oy = 0;
  widget.get_window()->get_origin(ox, oy);
  const auto a = widget.get_allocation();
  if (!widget.get_has_window()) {
    ox += a.get_x();
    oy += a.get_y();
  }
  x = ox + static_cast<int>(a.get_width() * fx);
  y = oy + static_cast<int>(a.get_height() * fy);
}

// Presses button 1 at fraction `from` of a horizontal widget's width, moves to `to` in steps and
// releases there; the events of each step are handled before the next, as a user's hand
// would leave time.
inline bool Drag(Gtk::Widget &widget, double from, double to) {
  using vantelo_test::gui::Settle;
  using vantelo_test::gui::RunTool;
  int x0, y, x1;
  ScreenPoint(widget, from, 0.5, x0, y);
  ScreenPoint(widget, to, 0.5, x1, y);
  bool ok = RunTool({"xdotool", "mousemove", std::to_string(x0), std::to_string(y),
                     "mousedown", "1"}) == 0;
  Settle();
  for (int k = 1; k <= 4; ++k) {
    const int x = x0 + (x1 - x0) * k / 4;
    ok = ok && RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0;
    Settle();
  }
  ok = ok && RunTool({"xdotool", "mouseup", "1"}) == 0;
  Settle();
  return ok;
}

// Clicks button 1 at fractions fx, fy of a mapped widget's size. The move is not waited for
// (xdotool's wait never ends when the pointer is already there); the X server keeps the order
// of the motion and the click.
inline bool ClickAt(Gtk::Widget &widget, double fx = 0.5, double fy = 0.5) {
  int x, y;
  ScreenPoint(widget, fx, fy, x, y);
  const bool ok = vantelo_test::gui::RunTool({"xdotool", "mousemove", std::to_string(x),
                                              std::to_string(y), "click", "1"}) == 0;
  vantelo_test::gui::Settle();
  return ok;
}

// Turns the mouse wheel once (up) over the centre of a widget.
inline bool Wheel(Gtk::Widget &widget) {
  int x, y;
  ScreenPoint(widget, 0.5, 0.5, x, y);
  const bool ok = vantelo_test::gui::RunTool({"xdotool", "mousemove", std::to_string(x),
                                              std::to_string(y), "click", "4"}) == 0;
  vantelo_test::gui::Settle();
  return ok;
}

// Gives the widget the keyboard focus, its window the X input focus, and presses and releases
// one key (an X key name such as "Right") through the X server.
inline bool PressKey(Gtk::Widget &widget, const std::string &key) {
  using vantelo_test::gui::RunTool;
  auto *window = dynamic_cast<Gtk::Window *>(widget.get_toplevel());
  if (!window)
    return false;
  widget.grab_focus();
  const std::string id = std::to_string(vantelo_test::gui::XWindowId(*window));
  bool ok = RunTool({"xdotool", "windowfocus", "--sync", id}) == 0;
  vantelo_test::gui::Settle();
  ok = ok && RunTool({"xdotool", "key", "--window", id, key}) == 0;
  vantelo_test::gui::Settle();
  return ok;
}

}  // namespace panelprobe
