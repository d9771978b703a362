// The settings panel of the Vavovave Vavidavod (method 3): nine sliders; the white and black clip
// are stored as the sliders show them.
#pragma once
#include "processingsettingscontrol.h"

namespace VanteloControls {

class VavovaveVavidavodSettings : public ProcessingSettingsControl {
public:
  VavovaveVavidavodSettings(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~VavovaveVavidavodSettings() override;

  XmpSettings GetSettings() override;
  void SetSettings(XmpSettings *settings) override;

private:
  Gtk::Scale *sldStrength, *sldToneCompression, *sldLightingEffect, *sldWhiteClip, *sldBlackClip,
      *sldLuminance, *sldMidtone, *sldColorSaturation, *sldColorTemperature;
  Gtk::Label *lblStrength, *lblToneCompression, *lblLightingEffect, *lblWhiteClip, *lblBlackClip,
      *lblLuminance, *lblMidtone, *lblColorSaturation, *lblColorTemperature;
};

}  // namespace VanteloControls
