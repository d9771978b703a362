// The base of the five processing-settings panels. A panel is the box "contents" of its layout
// file: sliders with value labels (and, for the Dozevev Urudiruz, check boxes and lighting
// buttons). It converts its widgets to and from a settings record and announces a committed
// change through signal_settings_changed. Commits happen when a mouse button is released over
// a slider (changed or not) and on the panel's own buttons; keyboard, wheel and SetSettings
// only refresh the labels and reach the record at the next commit or GetCurrentSettings.
#pragma once
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <limits>
#include <string>
#include <vector>

#include "VanteloImaging/preset.h"
#include "VanteloMisc/ResourceUtils.h"
#include "widgetlookup.h"

namespace VanteloControls {

using VanteloImaging::XmpSettings;

class ProcessingSettingsControl : public Gtk::Box {
public:
  ProcessingSettingsControl(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~ProcessingSettingsControl() override;

  // A new record from the widgets: the panel's cells and method code, every other cell 0.
  virtual XmpSettings GetSettings() = 0;
  // The record's cells that the panel owns into its widgets; nothing else is read.
  virtual void SetSettings(XmpSettings *settings) = 0;

  // Refreshes the panel's record from the widgets and returns it; the address stays the same
  // for the panel's life. Emits nothing.
  XmpSettings *GetCurrentSettings();
  // The commit: refresh the record, then announce it.
  void OnSliderValueChanged();
  // Connected ahead of each slider's own release handling: every release commits once.
  bool OnMouseUp(GdkEventButton *event);

  // Emitted on every commit with the panel's record (copy it to keep it).
  sigc::signal<void, XmpSettings *> signal_settings_changed;

protected:
  static constexpr int kLayoutDigits = -1;  // the slider keeps the layout's digits
  static const double kLayoutValue;         // the slider keeps the layout's value
  static constexpr int kOwnCell = -1;       // the panel converts this slider's cell itself

  // Gives a slider its range, digits and first value (steps of construction) and records it,
  // with its value label and record cell, in the panel's table. The order of the calls is the
  // order in which the sliders are connected and their labels first filled.
  void AddSlider(Gtk::Scale *slider, Gtk::Label *label, int cell, double min, double max,
                 int digits = kLayoutDigits, double first = kLayoutValue);
  // Connects every slider's button release to OnMouseUp, ahead of the slider's default
  // handling.
  void ConnectSliderReleases();
  // Connects every slider's value change to its label, then fills every label once.
  void ConnectSliderLabels();
  // The value label of a slider of the table; any other slider changes nothing.
  void OnSliderValueChanging(Gtk::Scale *slider);

  // The table's cells (those not marked kOwnCell) from the sliders into settings.
  void TakeCells(XmpSettings &settings) const;
  // The table's cells firstCell..lastCell from settings into the sliders, in cell order.
  void PutCells(const XmpSettings &settings, int firstCell = 0, int lastCell = 59);

  // The record of the latest commit or GetCurrentSettings call.
  XmpSettings currentSettings;

private:
  struct SliderRow {
    Gtk::Scale *slider;
    Gtk::Label *label;
    int cell;
  };
  std::vector<SliderRow> sliders;
};

// A slider's value as its label shows it: fixed notation with `digits` decimals and a point as
// the separator whatever the user's locale ("70", "0.250", "-1.5").
std::string FormatSliderValue(double value, int digits);

// Moves a panel out of whatever holds it (the top-level window of its layout) to the start of
// `box`: expanding and filling, no padding, position 0. The panel is kept alive across the move.
void MovePanelInto(Gtk::Widget &panel, Gtk::Box &box);

// Destroys every top-level window that a builder made: they outlive the builder otherwise,
// hidden and empty.
void DestroyLayoutToplevels(const Glib::RefPtr<Gtk::Builder> &builder);

// Builds the panel class T from the box "contents" of a panel layout file and moves it into
// `box` (MovePanelInto). A missing or wrong-kind widget throws LayoutException; a missing or
// malformed file throws the toolkit's exception. Nothing of the layout stays behind on failure.
template <class T> T *LoadSettingsPanelFile(const std::string &file, Gtk::Box &box) {
  Glib::RefPtr<Gtk::Builder> builder = Gtk::Builder::create_from_file(file);
  T *panel = nullptr;
  try {
    panel = GetLayoutWidgetDerived<T>(builder, "contents");
  } catch (...) {
    DestroyLayoutToplevels(builder);
    throw;
  }
  MovePanelInto(*panel, box);
  DestroyLayoutToplevels(builder);  // the layout's window, now empty
  return panel;
}

// The same for a panel layout of the data folder ("dozevev-urudiruz-settings" ...).
template <class T> T *LoadSettingsPanel(const std::string &layoutId, Gtk::Box &box) {
  return LoadSettingsPanelFile<T>(VanteloUtils::GetGladeResourcePath(layoutId), box);
}

}  // namespace VanteloControls
