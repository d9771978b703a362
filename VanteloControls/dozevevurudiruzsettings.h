// The settings panel of the Dozevev Urudiruz (method 1): fifteen sliders, the lighting control
// in two forms (five exclusive level buttons, or one slider) chosen by two mirrored check
// boxes, and a check box for 360-degree panoramas. The layout decides the first state of the
// buttons, the check boxes and the two lighting boxes.
#pragma once
#include <gtkmm/checkbutton.h>
#include <gtkmm/grid.h>
#include <gtkmm/togglebutton.h>

#include "processingsettingscontrol.h"

namespace VanteloControls {

class DozevevUrudiruzSettings : public ProcessingSettingsControl {
public:
  DozevevUrudiruzSettings(GtkBox *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~DozevevUrudiruzSettings() override;

  XmpSettings GetSettings() override;
  // Switching a lighting button on or changing the 360-degree box commits as a click would,
  // with the widgets set so far; the lighting mode is set without a commit.
  void SetSettings(XmpSettings *settings) override;

  void OnButtonClicked(Gtk::ToggleButton *button);
  void OnLightingEffectsModeToggled();
  void OnLightingEffectsToggled();

private:
  // Shows the lighting box of the mode that chkLightingEffectsMode holds, hides the other.
  void ShowLightingMode();

  sigc::connection effectsModeSignal;
  sigc::connection lightingAdjustmentsSignal;
  Gtk::Widget *tabs;
  Gtk::Box *boxSlider;
  Gtk::Grid *boxButtons;
  Gtk::CheckButton *chkLightingEffectsMode, *chkLightingEffects;
  Gtk::ToggleButton *btnNaturalPlus, *btnNatural, *btnMedium, *btnSurreal, *btnSurrealPlus;
  std::vector<Gtk::ToggleButton *> buttons;
  Gtk::Scale *sldStrength, *sldSaturation, *sldLuminosity, *sldDetailContrast,
      *sldLightingAdjustments, *sldSmoothHighlights, *sldWhitePoint, *sldBlackPoint, *sldGamma,
      *sldTemperature, *sldMicroSmoothing, *sldSaturationHighlights, *sldSaturationShadows,
      *sldShadowsSmoothness, *sldShadowsClipping;
  Gtk::Label *lblStrength, *lblSaturation, *lblLuminosity, *lblDetailContrast,
      *lblLightingAdjustments, *lblSmoothHighlights, *lblWhitePoint, *lblBlackPoint, *lblGamma,
      *lblTemperature, *lblMicroSmoothing, *lblSaturationHighlights, *lblSaturationShadows,
      *lblShadowsSmoothness, *lblShadowsClipping;
  Gtk::CheckButton *chk360image;
};

}  // namespace VanteloControls
