#include "widgetlookup.h"

namespace VanteloControls {

namespace {

// The toolkit's name of a type: gtkmm registers its own subtypes ("gtkmm__GtkLabel") for the
// widgets it builds, which say nothing more to the reader of a layout.
std::string KindName(GType type) {
  while (type && g_str_has_prefix(g_type_name(type), "gtkmm__"))
    type = g_type_parent(type);
  return type ? g_type_name(type) : "nothing";
}

}  // namespace

void CheckLayoutObject(const Glib::RefPtr<Gtk::Builder> &builder, const Glib::ustring &id,
                       GType type) {
  GObject *object = gtk_builder_get_object(builder->gobj(), id.c_str());
  if (!object)
    throw LayoutException("layout lacks the widget \"" + id + "\" (" + KindName(type) + ")");
  if (!g_type_is_a(G_OBJECT_TYPE(object), type))
    throw LayoutException("layout widget \"" + id + "\" is a " + KindName(G_OBJECT_TYPE(object)) +
                          ", not a " + KindName(type));
}

}  // namespace VanteloControls
