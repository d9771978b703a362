// The settings panel of the Revi Ruzavivu (method 4): nine sliders. The white and black point
// sliders (0..10) map to the record through a power curve, 10 * (slider / 10)^ClipPowerOf2, so
// slider 3 is 0.25 and slider 4 is 0.6035908; the record also carries the scaling floor and
// ceiling, which stay 0.
#pragma once
#include "processingsettingscontrol.h"

namespace VanteloControls {

class ReviRuzavivuSettings : public ProcessingSettingsControl {
public:
  ReviRuzavivuSettings(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~ReviRuzavivuSettings() override;

  XmpSettings GetSettings() override;
  void SetSettings(XmpSettings *settings) override;

private:
  Gtk::Scale *sldStrength, *sldLighting, *sldBrightnessBoost, *sldMicrocontrast, *sldWhitePoint,
      *sldBlackPoint, *sldTemperature, *sldSaturation, *sldBrightness;
  Gtk::Label *lblStrength, *lblLighting, *lblBrightnessBoost, *lblMicrocontrast, *lblWhitePoint,
      *lblBlackPoint, *lblTemperature, *lblSaturation, *lblBrightness;
  float scalingFloor;
  float scalingCeil;
  float ClipPowerOf2;
};

}  // namespace VanteloControls
