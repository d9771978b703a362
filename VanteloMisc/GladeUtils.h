// Builds a window of class T from its layout file, whose top-level object has the id name.
#pragma once
#include <gtkmm/builder.h>

#include "ResourceUtils.h"

namespace VanteloUtils {

template <class T> void get_widget_derived(const Glib::ustring &name, T *&widget) {
  Glib::RefPtr<Gtk::Builder> builder = Gtk::Builder::create();
  builder->add_from_file(GetGladeResourcePath(name));
  builder->get_widget_derived(name, widget);
}

}  // namespace VanteloUtils
