#include "processingsettingscontrol.h"

#include <gtkmm/window.h>

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace VanteloControls {

const double ProcessingSettingsControl::kLayoutValue = std::numeric_limits<double>::quiet_NaN();

ProcessingSettingsControl::ProcessingSettingsControl(GtkBox *cobject,
                                                     const Glib::RefPtr<Gtk::Builder> &)
    : Gtk::Box(cobject) {}

ProcessingSettingsControl::~ProcessingSettingsControl() = default;

XmpSettings *ProcessingSettingsControl::GetCurrentSettings() {
  currentSettings = GetSettings();
  return &currentSettings;
}

void ProcessingSettingsControl::OnSliderValueChanged() {
  currentSettings = GetSettings();
  signal_settings_changed.emit(&currentSettings);
}

bool ProcessingSettingsControl::OnMouseUp(GdkEventButton *) {
  OnSliderValueChanged();
  return false;  // the slider's own release handling still runs
}

void ProcessingSettingsControl::AddSlider(Gtk::Scale *slider, Gtk::Label *label, int cell,
                                          double min, double max, int digits, double first) {
  slider->set_range(min, max);
  if (digits != kLayoutDigits) {
    slider->set_digits(digits);
    // A scale that draws no value of its own does not round what a drag leaves; rounding to
    // the shown digits keeps label, record and settings file in agreement.
    slider->set_round_digits(digits);
  }
  if (!std::isnan(first))
    slider->set_value(first);
  sliders.push_back({slider, label, cell});
}

void ProcessingSettingsControl::ConnectSliderReleases() {
  for (const SliderRow &row : sliders)
    row.slider->signal_button_release_event().connect(
        sigc::mem_fun(*this, &ProcessingSettingsControl::OnMouseUp), false);
}

void ProcessingSettingsControl::ConnectSliderLabels() {
  for (const SliderRow &row : sliders)
    row.slider->signal_value_changed().connect(sigc::bind(
        sigc::mem_fun(*this, &ProcessingSettingsControl::OnSliderValueChanging), row.slider));
  for (const SliderRow &row : sliders)
    OnSliderValueChanging(row.slider);
}

void ProcessingSettingsControl::OnSliderValueChanging(Gtk::Scale *slider) {
  for (const SliderRow &row : sliders) {
    if (row.slider == slider) {
      row.label->set_text(FormatSliderValue(slider->get_value(), slider->get_digits()));
      return;
    }
  }
}

void ProcessingSettingsControl::TakeCells(XmpSettings &settings) const {
  for (const SliderRow &row : sliders)
    if (row.cell != kOwnCell)
      settings.parameters[row.cell] = static_cast<float>(row.slider->get_value());
}

void ProcessingSettingsControl::PutCells(const XmpSettings &settings, int firstCell,
                                         int lastCell) {
  for (int cell = firstCell; cell <= lastCell; ++cell)
    for (const SliderRow &row : sliders)
      if (row.cell == cell)
        row.slider->set_value(settings.parameters[cell]);
}

std::string FormatSliderValue(double value, int digits) {
  std::ostringstream text;
  // The stream would take the global C++ locale; the labels always show a point.
  text.imbue(std::locale::classic());
  if (value == 0.0)
    value = 0.0;  // no "-0.0"
  text << std::fixed << std::setprecision(digits < 0 ? 0 : digits) << value;
  return text.str();
}

void MovePanelInto(Gtk::Widget &panel, Gtk::Box &box) {
  // Taken out of its parent, the panel would lose its last reference and be destroyed.
  panel.reference();
  if (Gtk::Container *parent = panel.get_parent())
    parent->remove(panel);
  box.pack_start(panel, Gtk::PACK_EXPAND_WIDGET, 0);
  box.reorder_child(panel, 0);
  panel.unreference();
}

void DestroyLayoutToplevels(const Glib::RefPtr<Gtk::Builder> &builder) {
  GSList *objects = gtk_builder_get_objects(builder->gobj());
  for (GSList *o = objects; o; o = o->next) {
    // The window's C++ side owns it (as for any window a builder hands out): deleting that
    // destroys the window and drops the last reference.
    if (GTK_IS_WINDOW(o->data) && !gtk_widget_get_parent(GTK_WIDGET(o->data)))
      delete Glib::wrap(GTK_WINDOW(o->data));
  }
  g_slist_free(objects);
}

}  // namespace VanteloControls
