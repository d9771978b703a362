// Runs a callback synchronously whenever a widget of type T is shown (inside its show()), for
// tests that must act between a handler's show() of a dialog and whatever that handler does next.
#pragma once
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <functional>

namespace showhook {

template <class T> class OnShow {
public:
  explicit OnShow(std::function<void(T &)> callback) : callback(std::move(callback)) {
    signalId = g_signal_lookup("show", GTK_TYPE_WIDGET);
    hookId = g_signal_add_emission_hook(signalId, 0, &OnShow::Hook, this, nullptr);
  }
  ~OnShow() { g_signal_remove_emission_hook(signalId, hookId); }
  OnShow(const OnShow &) = delete;
  OnShow &operator=(const OnShow &) = delete;

private:
  static gboolean Hook(GSignalInvocationHint *, guint n, const GValue *values, gpointer data) {
    auto *self = static_cast<OnShow *>(data);
    if (n > 0)
      // Only widgets that already have a C++ object: no wrapper is made for the others.
      if (auto *o = Glib::ObjectBase::_get_current_wrapper(G_OBJECT(g_value_get_object(&values[0]))))
        if (auto *t = dynamic_cast<T *>(o))
          self->callback(*t);
    return TRUE;  // stay installed
  }
  std::function<void(T &)> callback;
  guint signalId = 0;
  gulong hookId = 0;
};

}  // namespace showhook
