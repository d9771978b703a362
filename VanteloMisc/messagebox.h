// Error and question boxes that belong to a window: transient for it (kept above it, closed
// with it) and centred on it.
#pragma once
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

namespace VanteloUtils {

// The window a message is about when the caller has none at hand: a shown modal dialog (the
// one the user is answering), else the focused window, else the newest shown window. Null
// when nothing is shown.
Gtk::Window *OwnerWindow();

// Makes dialog transient for owner (OwnerWindow() when null) and centred on it, then runs it
// modally and hides it; returns the response.
int RunMessage(Gtk::MessageDialog &dialog, Gtk::Window *owner = nullptr);

// Only the placing of RunMessage, for dialogs run by other means.
void PlaceOver(Gtk::Window &dialog, Gtk::Window *owner = nullptr);

}  // namespace VanteloUtils
