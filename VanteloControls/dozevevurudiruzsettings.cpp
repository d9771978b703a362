/*
 * Converts the panel's widgets to a method 1 record and back. Most sliders and cells meet in the
 * base's table, filled by AddSlider, while the level buttons, the panorama box and the lighting
 * mode (cells 5, 15 and 16) are converted by hand. User changes to those controls end in
 * OnSliderValueChanged, which rebuilds the record and emits it. The two lighting check boxes hold
 * the same state, so code that sets one from the other blocks the other's connection to keep one
 * toggle at one commit.
 */
#include "dozevevurudiruzsettings.h"

#include <gtkmm/cssprovider.h>

namespace VanteloControls {

namespace {

// Style sheets for one widget each (not the deprecated per-widget overrides).
void StyleWidget(Gtk::Widget &widget, const char *css) {
  Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // A provider added to a style context reaches that widget alone, not its children. That is why
  // the caption style is given to the text inside a check button and not to the button.
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

const char kTransparentCss[] = "* { background-color: rgba(0, 0, 0, 0); }";
const char kCaptionCss[] = "* { font-family: \"Liberation Sans\"; font-size: 7pt; }";

}  // namespace

DozevevUrudiruzSettings::DozevevUrudiruzSettings(GtkBox *cobject,
                                                 const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder) {
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ToggleButton, btnNaturalPlus);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ToggleButton, btnNatural);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ToggleButton, btnMedium);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ToggleButton, btnSurreal);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ToggleButton, btnSurrealPlus);

  VANTELO_LAYOUT_WIDGET(builder, Gtk::Widget, tabs);
  StyleWidget(*tabs, kTransparentCss);

  boxSlider = GetLayoutWidget<Gtk::Box>(builder, "lighting-slider-box");
  boxButtons = GetLayoutWidget<Gtk::Grid>(builder, "lighting-buttons-box");
  // Which of the two shows is the panel's decision alone: a window that shows all its children
  // (after every render) must not bring back the one the lighting mode hid.
  boxSlider->set_no_show_all(true);
  boxButtons->set_no_show_all(true);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::CheckButton, chkLightingEffectsMode);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::CheckButton, chkLightingEffects);

  // Small captions on the two lighting check boxes.
  for (Gtk::CheckButton *check : {chkLightingEffects, chkLightingEffectsMode})
    if (Gtk::Widget *text = check->get_child())
      StyleWidget(*text, kCaptionCss);

  effectsModeSignal = chkLightingEffectsMode->signal_toggled().connect(
      sigc::mem_fun(*this, &DozevevUrudiruzSettings::OnLightingEffectsModeToggled));
  lightingAdjustmentsSignal = chkLightingEffects->signal_toggled().connect(
      sigc::mem_fun(*this, &DozevevUrudiruzSettings::OnLightingEffectsToggled));

  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLuminosity);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldDetailContrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLightingAdjustments);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSmoothHighlights);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldGamma);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldMicroSmoothing);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSaturationHighlights);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldSaturationShadows);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldShadowsSmoothness);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldShadowsClipping);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::CheckButton, chk360image);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLuminosity);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblDetailContrast);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLightingAdjustments);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSmoothHighlights);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblWhitePoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlackPoint);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblGamma);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblMicroSmoothing);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSaturationHighlights);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblSaturationShadows);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblShadowsSmoothness);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblShadowsClipping);

  // The numbers are the record cell, the range, the digits and the first value: strength goes to
  // cell 1, runs from 0 to 100 without decimals and starts at 70. Where the last two are left out,
  // the layout's digits and value stay, the value clamped to the new range.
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

  // Walks the slider table as it stands, as ConnectSliderLabels does below. A slider added after
  // these calls would neither commit on release nor refresh its label.
  ConnectSliderReleases();
  chk360image->signal_toggled().connect(
      sigc::mem_fun(*this, &ProcessingSettingsControl::OnSliderValueChanged));
  // The position in this list is the stored level, from 0 for btnNaturalPlus to 4 for
  // btnSurrealPlus. GetSettings and SetSettings both count through it, so a new order would change
  // what existing records mean.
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
  // With no button active, cell 5 stays 0, the same as btnNaturalPlus. If two were active, the
  // higher level would win, since the loop runs on to the end.
  for (size_t level = 0; level < buttons.size(); ++level)
    if (buttons[level]->get_active())
      settings.parameters[5] = static_cast<float>(level);
  settings.parameters[15] = chk360image->get_active() ? 1.0f : 0.0f;
  // The sense is reversed: a ticked box stores 0 for the buttons, a clear one 1 for the slider.
  // Cells 5 and 17 are filled in either mode, so the setting of the hidden control is kept in the
  // record too.
  settings.parameters[16] = chkLightingEffects->get_active() ? 0.0f : 1.0f;
  settings.method = 1;
  return settings;
}

// Listeners may hear up to two commits during this call, one for a changed level and one for a
// changed panorama box. Going from level 1 to 3 emits a record whose cells 0 to 5 are new while 6
// to 17 still come from the old widget states. No commit follows the last step.
void DozevevUrudiruzSettings::SetSettings(XmpSettings *settings) {
  const float *p = settings->parameters;
  PutCells(*settings, 0, 4);
  // The comparison is exact, so a value such as 2.5, 7 or NaN matches no level and leaves the
  // buttons as they are. A button that is already active emits nothing.
  for (size_t level = 0; level < buttons.size(); ++level)
    if (p[5] == static_cast<float>(level))
      buttons[level]->set_active(true);  // the click handler switches the others off
  PutCells(*settings, 6, 14);
  chk360image->set_active(p[15] != 0.0f);  // a NaN is "not 0": on

  // Both handlers would commit, so both are held off while the boxes change. They are also what
  // normally swaps the lighting boxes, hence the direct call to ShowLightingMode.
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

// Switching another button off emits its clicked signal and enters this method again, where the
// first test returns at once. With btnMedium active, a click on btnSurreal therefore turns
// btnMedium off and commits once, with cell 5 at 3.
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

// The twin box is set before the commit because GetSettings reads the mode from
// chkLightingEffects, not from the box that was toggled. Without the block, set_active would run
// OnLightingEffectsToggled and commit a second time.
void DozevevUrudiruzSettings::OnLightingEffectsModeToggled() {
  lightingAdjustmentsSignal.block();
  chkLightingEffects->set_active(chkLightingEffectsMode->get_active());
  ShowLightingMode();
  lightingAdjustmentsSignal.unblock();
  OnSliderValueChanged();
}

// The same in the other direction. Here the copy has to come before ShowLightingMode, which reads
// only chkLightingEffectsMode and would otherwise show the box of the old mode.
void DozevevUrudiruzSettings::OnLightingEffectsToggled() {
  effectsModeSignal.block();
  chkLightingEffectsMode->set_active(chkLightingEffects->get_active());
  ShowLightingMode();
  effectsModeSignal.unblock();
  OnSliderValueChanged();
}

}  // namespace VanteloControls
