// Widgets fetched from a layout by id, checked first: a layout that lacks a widget, or holds it
// as another kind, stops construction with an exception naming the id and both kinds, instead
// of a null pointer that the first handler would dereference.
#pragma once
#include <gtkmm/builder.h>

#include <string>

#include <utility>

#include "VanteloMisc/Exceptions.h"

namespace VanteloControls {

// A layout file does not hold what the code needs of it.
class LayoutException : public Vantelo::VanteloException {
public:
  explicit LayoutException(std::string message) : VanteloException(std::move(message)) {}
};

// Throws LayoutException unless the builder holds an object `id` whose toolkit type is `type` or
// derives from it.
void CheckLayoutObject(const Glib::RefPtr<Gtk::Builder> &builder, const Glib::ustring &id,
                       GType type);

// The widget `id` as a T (Gtk::Scale, Gtk::Label ...): never null.
template <class T>
T *GetLayoutWidget(const Glib::RefPtr<Gtk::Builder> &builder, const Glib::ustring &id) {
  CheckLayoutObject(builder, id, T::get_base_type());
  T *widget = nullptr;
  builder->get_widget(id, widget);
  if (!widget)
    throw LayoutException("layout widget \"" + id + "\" cannot be used as " +
                          g_type_name(T::get_base_type()));
  return widget;
}

// The widget `id` built as the derived class T (whose toolkit base type it must have); T's
// constructor runs with the builder. Never null.
template <class T>
T *GetLayoutWidgetDerived(const Glib::RefPtr<Gtk::Builder> &builder, const Glib::ustring &id) {
  // The toolkit's derived lookup casts the object to T's base type unchecked, so the check
  // must come first.
  CheckLayoutObject(builder, id, T::get_base_type());
  T *widget = nullptr;
  builder->get_widget_derived(id, widget);
  if (!widget)
    throw LayoutException("layout widget \"" + id + "\" already has another C++ class");
  return widget;
}

}  // namespace VanteloControls

// member = the widget of the same id: VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldStrength).
#define VANTELO_LAYOUT_WIDGET(builder, Kind, member) \
  member = ::VanteloControls::GetLayoutWidget<Kind>(builder, #member)
