/*
 * Maps nine sliders straight to cells of a method 10 record. The constructor finds the widgets,
 * enters them in the base's table and connects them from there, after which reading and writing
 * settings are passes over that table. No control lies outside it, so SetSettings refreshes labels
 * without a commit.
 */
#include "exposurefusionsettings.h"

namespace VanteloControls {

ExposureFusionSettings::ExposureFusionSettings(GtkBox *cobject,
                                               const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder) {
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlendingPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldShadows);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLocalContrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldColorSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldWhiteClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlackClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldMidtone);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlendingPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblShadows);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLocalContrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblColorSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblWhiteClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlackClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblMidtone);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblTemperature);

  // The cells used are 0 to 6, 8 and 12; the others stay 0 in a new record. AddSlider works on the
  // slider at once, so the lookups above must come first.
  AddSlider(sldStrength, lblStrength, 0, -10, 10);
  AddSlider(sldBlendingPoint, lblBlendingPoint, 1, -10, 10);
  AddSlider(sldShadows, lblShadows, 2, 0, 10);
  AddSlider(sldLocalContrast, lblLocalContrast, 8, 0, 10, kLayoutDigits, 2);
  AddSlider(sldColorSaturation, lblColorSaturation, 3, -10, 10);
  AddSlider(sldWhiteClip, lblWhiteClip, 4, 0, 10);
  AddSlider(sldBlackClip, lblBlackClip, 5, 0, 10);
  AddSlider(sldMidtone, lblMidtone, 6, -10, 10);
  AddSlider(sldTemperature, lblTemperature, 12, -10, 10);
  ConnectSliderReleases();
  ConnectSliderLabels();
}

ExposureFusionSettings::~ExposureFusionSettings() = default;

XmpSettings ExposureFusionSettings::GetSettings() {
  XmpSettings settings;
  TakeCells(settings);
  settings.method = 10;
  return settings;
}

// Cells without a slider are skipped, and the record's method is not checked. A value beyond a
// slider's range, such as 12 in cell 0, is clamped by the scale, so GetSettings will not return it
// unchanged.
void ExposureFusionSettings::SetSettings(XmpSettings *settings) { PutCells(*settings); }

}  // namespace VanteloControls
