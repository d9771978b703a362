/*
 * Ties nine sliders and their labels from a builder layout to numbered settings cells, and moves
 * values between those rows and an XmpSettings. The constructor registers the rows; after that
 * GetSettings reads them through the base class into a fresh object, and SetSettings passes a
 * given object the other way.
 */
#include "vavovavevavidavodsettings.h"

namespace VanteloControls {

VavovaveVavidavodSettings::VavovaveVavidavodSettings(GtkBox *cobject,
                                                     const Glib::RefPtr<Gtk::Builder> &builder)
    : ProcessingSettingsControl(cobject, builder) {
  // The widgets must be looked up first, because the AddSlider calls below use these names.
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldToneCompression);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLightingEffect);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldWhiteClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldBlackClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldMidtone);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldColorSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldColorTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Scale, sldLuminance);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblStrength);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblToneCompression);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLightingEffect);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblWhiteClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblBlackClip);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblMidtone);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblColorSaturation);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblColorTemperature);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblLuminance);

  // The number after the label is not the row's position: it runs 0 to 4, then 8, 13, 12, 9, so
  // reordering rows must leave each number with its slider.
  AddSlider(sldStrength, lblStrength, 0, 0, 100, 0, 50);
  AddSlider(sldToneCompression, lblToneCompression, 1, -10, 10);
  AddSlider(sldLightingEffect, lblLightingEffect, 2, 0, 100, 0, 20);
  AddSlider(sldWhiteClip, lblWhiteClip, 3, 0, 10, kLayoutDigits, 4);
  AddSlider(sldBlackClip, lblBlackClip, 4, 0, 10, kLayoutDigits, 3);
  AddSlider(sldMidtone, lblMidtone, 8, -10, 10);
  AddSlider(sldColorSaturation, lblColorSaturation, 13, -10, 10);
  AddSlider(sldColorTemperature, lblColorTemperature, 12, -10, 10);
  AddSlider(sldLuminance, lblLuminance, 9, -10, 10);
  ConnectSliderReleases();
  ConnectSliderLabels();
}

VavovaveVavidavodSettings::~VavovaveVavidavodSettings() = default;

XmpSettings VavovaveVavidavodSettings::GetSettings() {
  XmpSettings settings;
  TakeCells(settings);
  // Set after TakeCells, so the result carries method 3 whatever that call stored.
  settings.method = 3;
  return settings;
}

// The pointer is dereferenced unconditionally, so it must not be null; method is not compared with
// 3 here.
void VavovaveVavidavodSettings::SetSettings(XmpSettings *settings) { PutCells(*settings); }

}  // namespace VanteloControls
