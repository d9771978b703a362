// The settings panel of the Vedu Veduvivodu (method 2): seven sliders, digits and first values
// from the layout.
#pragma once
#include "processingsettingscontrol.h"

namespace VanteloControls {

class VeduVeduvivoduSettings : public ProcessingSettingsControl {
public:
  VeduVeduvivoduSettings(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~VeduVeduvivoduSettings() override;

  XmpSettings GetSettings() override;
  void SetSettings(XmpSettings *settings) override;

private:
  Gtk::Scale *sldBrightness, *sldTonalRangeCompression, *sldContrastAdaptation, *sldWhitePoint,
      *sldBlackPoint, *sldTemperature, *sldSaturation;
  Gtk::Label *lblBrightnessVal, *lblTonalRangeCompression, *lblContrastAdaptation, *lblWhitePoint,
      *lblBlackPoint, *lblTemperature, *lblSaturation;
};

}  // namespace VanteloControls
