// The settings panel of exposure fusion by the Natural blend (method 10): nine sliders.
#pragma once
#include "processingsettingscontrol.h"

namespace VanteloControls {

class ExposureFusionSettings : public ProcessingSettingsControl {
public:
  ExposureFusionSettings(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~ExposureFusionSettings() override;

  XmpSettings GetSettings() override;
  void SetSettings(XmpSettings *settings) override;

private:
  Gtk::Scale *sldStrength, *sldBlendingPoint, *sldShadows, *sldLocalContrast, *sldColorSaturation,
      *sldWhiteClip, *sldBlackClip, *sldMidtone, *sldTemperature;
  Gtk::Label *lblStrength, *lblBlendingPoint, *lblShadows, *lblLocalContrast, *lblColorSaturation,
      *lblWhiteClip, *lblBlackClip, *lblMidtone, *lblTemperature;
};

}  // namespace VanteloControls
