// Helpers of the program's window tests: settings over the build's schema, widgets found by
// their layout ids (menus included), dialogs of one type answered from the loop, photos opened
// through the real Open chooser, and the image windows in use.
#pragma once
#include "Vantelo/displayableimageform.h"
#include "Vantelo/processphotocontroller.h"

#include "VanteloMisc/appproperties.h"

#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/container.h>
#include <gtkmm/filechooser.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>

#include <functional>
#include <string>
#include <vector>

#include "gtkdriver.h"

namespace apptest {

using namespace vantelo_test::gui;

inline void InitSettings() {
  App();
  ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
}

// Writes a setting that the program only reads, through a store of its own on the same schema
// and back end.
inline void SetReadOnlyBoolean(const char *key, bool value) {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  auto schema = source->lookup(VanteloMisc::AppProperties::SchemaId, false);
  ASSERT_TRUE(schema);
  GSettings *s = g_settings_new_full(schema->gobj(), nullptr, nullptr);
  g_settings_set_boolean(s, key, value);
  g_settings_sync();
  g_object_unref(s);
}

// The widget with layout id `id` under top, looking into containers and menu items' submenus.
template <class W> W *Find(Gtk::Widget &top, const std::string &id) {
  const char *name = gtk_buildable_get_name(GTK_BUILDABLE(top.gobj()));
  if (name && id == name)
    if (auto *w = dynamic_cast<W *>(&top))
      return w;
  if (auto *item = dynamic_cast<Gtk::MenuItem *>(&top))
    if (Gtk::Widget *sub = item->get_submenu())
      if (W *hit = Find<W>(*sub, id))
        return hit;
  if (auto *c = dynamic_cast<Gtk::Container *>(&top))
    for (Gtk::Widget *k : c->get_children())
      if (W *hit = Find<W>(*k, id))
        return hit;
  return nullptr;
}

// Chooses a menu item of the window with the pointer, through its menu (an insensitive item
// does nothing, as for the user, and fails the test).
inline void Activate(Gtk::Window &window, const std::string &id) {
  auto *item = Find<Gtk::MenuItem>(window, id);
  ASSERT_TRUE(item) << id;
  ASSERT_TRUE(ClickMenuItem(*item)) << id << " could not be chosen";
}

// Clicks a button of the window (or dialog) with the pointer.
inline void Click(Gtk::Widget &top, const std::string &id) {
  auto *button = Find<Gtk::Widget>(top, id);
  ASSERT_TRUE(button) << id;
  ASSERT_TRUE(button->is_sensitive()) << id << " is greyed out";
  ASSERT_TRUE(ClickWidget(*button)) << id;
}

// Answers the next visible dialog of type T (others are left alone): inspect(dialog) first,
// then dialog.response(response) unless inspect returned false (it answered by itself).
template <class T>
sigc::connection AnswerNext(int response, std::function<bool(T &)> inspect = {}) {
  return Glib::signal_timeout().connect(
      [response, inspect]() {
        for (Gtk::Window *w : VisibleToplevels())
          if (auto *d = dynamic_cast<T *>(w)) {
            if (!inspect || inspect(*d))
              d->response(response);
            return false;
          }
        return true;
      },
      20);
}

// Chooses path in the Open chooser that the next handler runs, as a user selects it.
inline void ChooseInOpenDialog(const std::string &path) {
  AnswerNext<Gtk::Dialog>(Gtk::RESPONSE_OK, [path](Gtk::Dialog &d) {
    auto *chooser = dynamic_cast<Gtk::FileChooser *>(&d);
    if (!chooser)
      return true;
    chooser->set_filename(path);
    WaitFor([&] { return chooser->get_filename() == path; });
    return true;
  });
}

// Message dialogs shown while fn runs, each answered OK: primary and secondary text.
struct Message {
  std::string text, secondary;
};
inline std::vector<Message> MessagesDuring(const std::function<void()> &fn) {
  std::vector<Message> seen;
  auto answer = [&] {
    for (Gtk::Window *w : VisibleToplevels())
      if (auto *m = dynamic_cast<Gtk::MessageDialog *>(w)) {
        seen.push_back({m->property_text().get_value(), m->property_secondary_text().get_value()});
        m->response(Gtk::RESPONSE_OK);
      }
  };
  // A dialog run inside fn is answered by the poll; one that fn left shown, by the last look.
  sigc::connection c = Glib::signal_timeout().connect(
      [&]() {
        answer();
        return true;
      },
      20);
  fn();
  c.disconnect();
  Pump();
  answer();
  return seen;
}

// Image windows that are shown.
inline std::vector<Vantelo::DisplayableImageForm *> ShownImageWindows() {
  std::vector<Vantelo::DisplayableImageForm *> out;
  for (Gtk::Window *w : VisibleToplevels())
    if (auto *f = dynamic_cast<Vantelo::DisplayableImageForm *>(w))
      out.push_back(f);
  return out;
}

// The size the photo's drawing area asks for: the photo at the window's zoom. (A small photo's
// area is given more, as the window is never below its minimum size.)
inline std::pair<int, int> AreaSize(Vantelo::DisplayableImageForm &window) {
  auto *view = window.GetImageControl();
  if (!view || !view->GetDrawingArea())
    return {0, 0};
  int w = 0, h = 0;
  view->GetDrawingArea()->get_size_request(w, h);
  return {w, h};
}

}  // namespace apptest
