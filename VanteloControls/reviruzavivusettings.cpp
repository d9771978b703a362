#include "reviruzavivusettings.h"

#include <math.h>

namespace VanteloControls {

ReviRuzavivuSettings::ReviRuzavivuSettings(GtkBox *cobject,
                                           const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder), scalingFloor(0.0f), scalingCeil(0.0f),
      ClipPowerOf2(3.0639226f) {
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLighting);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBrightnessBoost);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldMicrocontrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBrightness);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLighting);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBrightnessBoost);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblMicrocontrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBrightness);

  AddSlider(sldStrength, lblStrength, 0, 0, 100, 0, 50);
  AddSlider(sldLighting, lblLighting, 1, -10, 10);
  AddSlider(sldBrightnessBoost, lblBrightnessBoost, 2, 0, 100, 0);
  AddSlider(sldMicrocontrast, lblMicrocontrast, 5, -10, 10);
  AddSlider(sldWhitePoint, lblWhitePoint, kOwnCell, 0, 10, kLayoutDigits, 4);
  AddSlider(sldBlackPoint, lblBlackPoint, kOwnCell, 0, 10);
  AddSlider(sldTemperature, lblTemperature, 12, -10, 10);
  AddSlider(sldSaturation, lblSaturation, 13, -10, 10);
  AddSlider(sldBrightness, lblBrightness, 8, -10, 10);
  ConnectSliderReleases();
  ConnectSliderLabels();
}

ReviRuzavivuSettings::~ReviRuzavivuSettings() = default;

XmpSettings ReviRuzavivuSettings::GetSettings() {
  XmpSettings settings;
  TakeCells(settings);
  settings.parameters[17] = scalingFloor;
  settings.parameters[18] = scalingCeil;
  // Quotient in double, power and product in float: the record's values are fixed to the bit.
  settings.parameters[3] =
      10.0f * powf(static_cast<float>(sldWhitePoint->get_value() / 10.0), ClipPowerOf2);
  settings.parameters[4] =
      10.0f * powf(static_cast<float>(sldBlackPoint->get_value() / 10.0), ClipPowerOf2);
  settings.method = 4;
  return settings;
}

namespace {

// The slider position of a stored white or black point. A negative (or NaN) point has no real
// root; a NaN handed to a scale would put it at its upper end, so such a point shows as 0.
float SliderFromPoint(float point, float exponent) {
  const float slider = 10.0f * powf(point / 10.0f, exponent);
  return slider >= 0.0f ? slider : 0.0f;
}

}  // namespace

void ReviRuzavivuSettings::SetSettings(XmpSettings *settings) {
  PutCells(*settings);  // [17] and [18] are not read: floor and ceiling stay
  const float e = 1.0f / ClipPowerOf2;
  sldWhitePoint->set_value(SliderFromPoint(settings->parameters[3], e));
  sldBlackPoint->set_value(SliderFromPoint(settings->parameters[4], e));
}

}  // namespace VanteloControls
