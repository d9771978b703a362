/*
 * Binds seven sliders and their value labels to numbered cells of a settings record marked as
 * method 2. The constructor first fetches the widgets, then ties each slider to a cell and a
 * range, and connects the signals last. GetSettings and SetSettings then carry values between the
 * sliders and a record.
 */
#include "veduveduvivodusettings.h"

namespace VanteloControls {

VeduVeduvivoduSettings::VeduVeduvivoduSettings(GtkBox *cobject,
                                               const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder) {
  // Each widget is looked up by the member's own name, so renaming a member means renaming its
  // layout id. A missing id throws before any slider is registered.
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBrightness);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldTonalRangeCompression);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldContrastAdaptation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBrightnessVal);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblTonalRangeCompression);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblContrastAdaptation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSaturation);

  AddSlider(sldBrightness, lblBrightnessVal, 0, -10, 10);
  AddSlider(sldTonalRangeCompression, lblTonalRangeCompression, 1, -10, 10);
  AddSlider(sldContrastAdaptation, lblContrastAdaptation, 2, -10, 10);
  AddSlider(sldWhitePoint, lblWhitePoint, 3, 0, 10);
  AddSlider(sldBlackPoint, lblBlackPoint, 4, 0, 10);
  AddSlider(sldTemperature, lblTemperature, 12, -10, 10);
  AddSlider(sldSaturation, lblSaturation, 13, -10, 10);
  // Both connections follow the last AddSlider, when the set of sliders is complete.
  ConnectSliderReleases();
  ConnectSliderLabels();
}

VeduVeduvivoduSettings::~VeduVeduvivoduSettings() = default;

XmpSettings VeduVeduvivoduSettings::GetSettings() {
  XmpSettings settings;
  TakeCells(settings);
  // Set after TakeCells, so the record leaves as method 2 whatever that call wrote.
  settings.method = 2;
  return settings;
}

void VeduVeduvivoduSettings::SetSettings(XmpSettings *settings) { PutCells(*settings); }

}  // namespace VanteloControls
