#include "dozevevurudiruzsettings.h"

#include <gtkmm/cssprovider.h>

namespace VanteloControls {

namespace {

// Style sheets for one widget each (not the deprecated per-widget overrides).
void StyleWidget(Gtk::Widget &widget, const char *css) {
  Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

const char kTransparentCss[] = "* { background-color: rgba(0, 0, 0, 0); }";
const char kCaptionCss[] = "* { font-family: \"Liberation Sans\"; font-size: 7pt; }";

template <class T> T *Get(const Glib::RefPtr<Gtk::Builder> &builder, const char *id) {
  return GetLayoutWidget<T>(builder, id);
}

}  // namespace

DozevevUrudiruzSettings::DozevevUrudiruzSettings(GtkBox *cobject,
                                                 const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder) {
  btnNaturalPlus = Get<Gtk::ToggleButton>(builder, "btnNaturalPlus");
  btnNatural = Get<Gtk::ToggleButton>(builder, "btnNatural");
  btnMedium = Get<Gtk::ToggleButton>(builder, "btnMedium");
  btnSurreal = Get<Gtk::ToggleButton>(builder, "btnSurreal");
  btnSurrealPlus = Get<Gtk::ToggleButton>(builder, "btnSurrealPlus");

  tabs = Get<Gtk::Widget>(builder, "tabs");
  StyleWidget(*tabs, kTransparentCss);

  boxSlider = Get<Gtk::Box>(builder, "lighting-slider-box");
  boxButtons = Get<Gtk::Grid>(builder, "lighting-buttons-box");
  chkLightingEffectsMode = Get<Gtk::CheckButton>(builder, "chkLightingEffectsMode");
  chkLightingEffects = Get<Gtk::CheckButton>(builder, "chkLightingEffects");

  // Small captions on the two lighting check boxes.
  for (Gtk::CheckButton *check : {chkLightingEffects, chkLightingEffectsMode})
    if (Gtk::Widget *text = check->get_child())
      StyleWidget(*text, kCaptionCss);

  effectsModeSignal = chkLightingEffectsMode->signal_toggled().connect(
      sigc::mem_fun(*this, &DozevevUrudiruzSettings::OnLightingEffectsModeToggled));
  lightingAdjustmentsSignal = chkLightingEffects->signal_toggled().connect(
      sigc::mem_fun(*this, &DozevevUrudiruzSettings::OnLightingEffectsToggled));

  sldStrength = Get<Gtk::Scale>(builder, "sldStrength");
  sldSaturation = Get<Gtk::Scale>(builder, "sldSaturation");
  sldLuminosity = Get<Gtk::Scale>(builder, "sldLuminosity");
  sldDetailContrast = Get<Gtk::Scale>(builder, "sldDetailContrast");
  sldLightingAdjustments = Get<Gtk::Scale>(builder, "sldLightingAdjustments");
  sldSmoothHighlights = Get<Gtk::Scale>(builder, "sldSmoothHighlights");
  sldWhitePoint = Get<Gtk::Scale>(builder, "sldWhitePoint");
  sldBlackPoint = Get<Gtk::Scale>(builder, "sldBlackPoint");
  sldGamma = Get<Gtk::Scale>(builder, "sldGamma");
  sldTemperature = Get<Gtk::Scale>(builder, "sldTemperature");
  sldMicroSmoothing = Get<Gtk::Scale>(builder, "sldMicroSmoothing");
  sldSaturationHighlights = Get<Gtk::Scale>(builder, "sldSaturationHighlights");
  sldSaturationShadows = Get<Gtk::Scale>(builder, "sldSaturationShadows");
  sldShadowsSmoothness = Get<Gtk::Scale>(builder, "sldShadowsSmoothness");
  sldShadowsClipping = Get<Gtk::Scale>(builder, "sldShadowsClipping");
  chk360image = Get<Gtk::CheckButton>(builder, "chk360image");
  lblStrength = Get<Gtk::Label>(builder, "lblStrength");
  lblSaturation = Get<Gtk::Label>(builder, "lblSaturation");
  lblLuminosity = Get<Gtk::Label>(builder, "lblLuminosity");
  lblDetailContrast = Get<Gtk::Label>(builder, "lblDetailContrast");
  lblLightingAdjustments = Get<Gtk::Label>(builder, "lblLightingAdjustments");
  lblSmoothHighlights = Get<Gtk::Label>(builder, "lblSmoothHighlights");
  lblWhitePoint = Get<Gtk::Label>(builder, "lblWhitePoint");
  lblBlackPoint = Get<Gtk::Label>(builder, "lblBlackPoint");
  lblGamma = Get<Gtk::Label>(builder, "lblGamma");
  lblTemperature = Get<Gtk::Label>(builder, "lblTemperature");
  lblMicroSmoothing = Get<Gtk::Label>(builder, "lblMicroSmoothing");
  lblSaturationHighlights = Get<Gtk::Label>(builder, "lblSaturationHighlights");
  lblSaturationShadows = Get<Gtk::Label>(builder, "lblSaturationShadows");
  lblShadowsSmoothness = Get<Gtk::Label>(builder, "lblShadowsSmoothness");
  lblShadowsClipping = Get<Gtk::Label>(builder, "lblShadowsClipping");

  AddSlider(sldStrength, lblStrength, 1, 0, 100, 0, 70);
  AddSlider(sldSaturation, lblSaturation, 2, -10, 10, 1, 0);
  AddSlider(sldLuminosity, lblLuminosity, 0, -10, 10);
  AddSlider(sldDetailContrast, lblDetailContrast, 6, -10, 10);
  AddSlider(sldLightingAdjustments, lblLightingAdjustments, 17, -10, 10);
  AddSlider(sldSmoothHighlights, lblSmoothHighlights, 9, 0, 100, 0);
  AddSlider(sldGamma, lblGamma, 8, -10, 10, 1, 0);
  AddSlider(sldTemperature, lblTemperature, 12, -10, 10);
  AddSlider(sldMicroSmoothing, lblMicroSmoothing, 7, 0, 30, kLayoutDigits, 2);
  AddSlider(sldSaturationHighlights, lblSaturationHighlights, 13, -10, 10);
  AddSlider(sldSaturationShadows, lblSaturationShadows, 14, -10, 10);
  AddSlider(sldShadowsSmoothness, lblShadowsSmoothness, 10, 0, 100, 0);
  AddSlider(sldShadowsClipping, lblShadowsClipping, 11, 0, 100, 0);
  AddSlider(sldWhitePoint, lblWhitePoint, 3, 0, 10, 3, 0.25);
  AddSlider(sldBlackPoint, lblBlackPoint, 4, 0, 10, 3);

  ConnectSliderReleases();
  chk360image->signal_toggled().connect(
      sigc::mem_fun(*this, &ProcessingSettingsControl::OnSliderValueChanged));
  buttons = {btnNaturalPlus, btnNatural, btnMedium, btnSurreal, btnSurrealPlus};
  for (Gtk::ToggleButton *button : buttons)
    button->signal_clicked().connect(
        sigc::bind(sigc::mem_fun(*this, &DozevevUrudiruzSettings::OnButtonClicked), button));
  ConnectSliderLabels();
}

DozevevUrudiruzSettings::~DozevevUrudiruzSettings() = default;

XmpSettings DozevevUrudiruzSettings::GetSettings() {
  XmpSettings settings;
  TakeCells(settings);  // [0]..[4], [6]..[14], [17]
  for (size_t level = 0; level < buttons.size(); ++level)
    if (buttons[level]->get_active())
      settings.parameters[5] = static_cast<float>(level);
  settings.parameters[15] = chk360image->get_active() ? 1.0f : 0.0f;
  settings.parameters[16] = chkLightingEffects->get_active() ? 0.0f : 1.0f;
  settings.method = 1;
  return settings;
}

void DozevevUrudiruzSettings::SetSettings(XmpSettings *settings) {
  const float *p = settings->parameters;
  PutCells(*settings, 0, 4);
  for (size_t level = 0; level < buttons.size(); ++level)
    if (p[5] == static_cast<float>(level))
      buttons[level]->set_active(true);  // the click handler switches the others off
  PutCells(*settings, 6, 14);
  chk360image->set_active(p[15] != 0.0f);  // a NaN is "not 0": on

  effectsModeSignal.block();
  lightingAdjustmentsSignal.block();
  const bool byButtons = p[16] == 0.0f;  // a NaN is "not 0": slider mode
  chkLightingEffectsMode->set_active(byButtons);
  chkLightingEffects->set_active(byButtons);
  ShowLightingMode();
  effectsModeSignal.unblock();
  lightingAdjustmentsSignal.unblock();

  PutCells(*settings, 17, 17);
}

void DozevevUrudiruzSettings::OnButtonClicked(Gtk::ToggleButton *button) {
  if (!button->get_active())
    return;  // the active button clicked off: no level, no commit
  for (Gtk::ToggleButton *other : buttons)
    if (other != button)
      other->set_active(false);
  OnSliderValueChanged();
}

void DozevevUrudiruzSettings::ShowLightingMode() {
  const bool byButtons = chkLightingEffectsMode->get_active();
  boxSlider->set_visible(!byButtons);
  boxButtons->set_visible(byButtons);
}

void DozevevUrudiruzSettings::OnLightingEffectsModeToggled() {
  lightingAdjustmentsSignal.block();
  chkLightingEffects->set_active(chkLightingEffectsMode->get_active());
  ShowLightingMode();
  lightingAdjustmentsSignal.unblock();
  OnSliderValueChanged();
}

void DozevevUrudiruzSettings::OnLightingEffectsToggled() {
  effectsModeSignal.block();
  chkLightingEffectsMode->set_active(chkLightingEffects->get_active());
  ShowLightingMode();
  effectsModeSignal.unblock();
  OnSliderValueChanged();
}

}  // namespace VanteloControls
