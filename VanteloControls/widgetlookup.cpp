#include "widgetlookup.h"

namespace VanteloControls {

void CheckLayoutObject(const Glib::RefPtr<Gtk::Builder> &builder, const Glib::ustring &id,
                       GType type) {
  GObject *object = gtk_builder_get_object(builder->gobj(), id.c_str());
  if (!object)
    throw LayoutException("layout lacks the widget \"" + id + "\" (" + g_type_name(type) + ")");
  if (!g_type_is_a(G_OBJECT_TYPE(object), type))
    throw LayoutException("layout widget \"" + id + "\" is a " + G_OBJECT_TYPE_NAME(object) +
                          ", not a " + g_type_name(type));
}

}  // namespace VanteloControls
