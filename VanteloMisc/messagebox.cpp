/*
 * Finds a window to own a dialog, ties the dialog to it, and runs the dialog until it is answered.
 * The search makes one pass per rank, so a modal window late in the list still beats a focused one
 * early in it. An owner that is null or hidden is replaced by the search.
 */
#include "messagebox.h"

#include <gtkmm/dialog.h>

namespace VanteloUtils {

namespace {

bool Candidate(Gtk::Window *w, const Gtk::Window *except) {
  return w && w != except && w->get_visible() && w->get_type_hint() != Gdk::WINDOW_TYPE_HINT_TOOLTIP &&
         gtk_window_get_window_type(w->gobj()) == GTK_WINDOW_TOPLEVEL;
}

Gtk::Window *OwnerExcept(const Gtk::Window *except) {
  // The toolkit lists the newest windows first.
  const std::vector<Gtk::Window *> all = Gtk::Window::list_toplevels();
  for (Gtk::Window *w : all)
    if (Candidate(w, except) && w->get_modal())
      return w;
  for (Gtk::Window *w : all)
    if (Candidate(w, except) && w->is_active())
      return w;
  for (Gtk::Window *w : all)
    if (Candidate(w, except))
      return w;
  return nullptr;
}

}  // namespace

Gtk::Window *OwnerWindow() { return OwnerExcept(nullptr); }

void PlaceOver(Gtk::Window &dialog, Gtk::Window *owner) {
  // The dialog is left out of the search, since it may be listed itself and must not become its
  // own parent.
  if (!owner || !owner->get_visible())
    owner = OwnerExcept(&dialog);
  if (owner && owner != &dialog) {
    dialog.set_transient_for(*owner);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  } else {
    dialog.set_position(Gtk::WIN_POS_CENTER);
  }
}

int RunMessage(Gtk::MessageDialog &dialog, Gtk::Window *owner) {
  PlaceOver(dialog, owner);
  const int response = dialog.run();
  // run() returns with the dialog still shown.
  dialog.hide();
  return response;
}

}  // namespace VanteloUtils
