/*
 * Connects the RAW options dialog's widgets to its handlers and to the stored settings. The
 * constructor fetches the widgets, connects the signals, sets defaults and then loads the
 * remembered choices, in that order, so that loading also triggers the handlers. OK writes the
 * choices back before hiding the dialog.
 */
#include "singlerawconversiondialog.h"

#include "VanteloMisc/appproperties.h"

#include <stdexcept>
#include <string>

namespace Vantelo {

namespace {

// Throws when the layout has no such widget, so the constructor fails early and later code can use
// the pointers unchecked.
template <class W>
void Require(const Glib::RefPtr<Gtk::Builder> &builder, const char *id, W *&widget) {
  builder->get_widget(id, widget);
  if (!widget)
    throw std::runtime_error(std::string("the RAW conversion dialog lacks its widget ") + id);
}

}  // namespace

// The white balance table is indexed by the combo box's row, so its order must match the layout's
// rows; row 7 is WBCustom.
SingleRawConversionDialog::SingleRawConversionDialog(BaseObjectType *cobject,
                                                     const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Dialog(cobject),
      whiteBalanceSettings{WBAsShot, WBAuto,    WBDaylight,      WBCloudy,
                           WBShade,  WBTungsten, WBFluorescent, WBCustom} {
  Require(builder, "btnCancel", btnCancel);
  Require(builder, "btnOk", btnOk);
  Require(builder, "chkReduceNoise", chkReduceNoise);
  Require(builder, "cbxColorSpace", cbxColorSpace);
  Require(builder, "cbxWhiteBalance", cbxWhiteBalance);
  Require(builder, "txtCustomTemperature", txtCustomTemperature);
  Require(builder, "sldReduceNoiseStrength", sldReduceNoiseStrength);
  Require(builder, "label1", label1);
  Require(builder, "label2", label2);
  Require(builder, "label3", label3);

  btnOk->signal_clicked().connect(sigc::mem_fun(*this, &SingleRawConversionDialog::OnOkButtonClicked));
  chkReduceNoise->signal_toggled().connect(
      sigc::mem_fun(*this, &SingleRawConversionDialog::OnReduceNoiseToggled));
  cbxWhiteBalance->signal_changed().connect(
      sigc::mem_fun(*this, &SingleRawConversionDialog::OnWhiteBalanceSelectedIndexChanged));
  txtCustomTemperature->signal_focus_out_event().connect(
      sigc::mem_fun(*this, &SingleRawConversionDialog::OnCustomTemperatureLostFocus));

  cbxWhiteBalance->set_active(0);
  cbxColorSpace->set_active(0);
  // The range has to precede any value, because the slider clamps to it: a stored strength of 200
  // ends up as 150.
  sldReduceNoiseStrength->set_range(50, 150);
  sldReduceNoiseStrength->set_value(100);
  set_resizable(false);
  ReadStickySettings();
}

SingleRawConversionDialog::~SingleRawConversionDialog() = default;

void SingleRawConversionDialog::OnOkButtonClicked() {
  SaveStickySettings();
  hide();
}

void SingleRawConversionDialog::OnReduceNoiseToggled() {
  const bool on = chkReduceNoise->get_active();
  sldReduceNoiseStrength->set_sensitive(on);
  label3->set_sensitive(on);
}

// A positive enum value is itself the temperature to show. Custom is handled after that, so 5500
// replaces whatever was written, and only then can the entry be edited.
void SingleRawConversionDialog::OnWhiteBalanceSelectedIndexChanged() {
  const EWhiteBalance wb = whiteBalanceSettings[ActiveRow(cbxWhiteBalance, WhiteBalanceRows)];
  if (wb > 0)
    txtCustomTemperature->set_text(std::to_string(static_cast<int>(wb)));
  const bool custom = wb == WBCustom;
  if (custom)
    txtCustomTemperature->set_text("5500");
  txtCustomTemperature->set_editable(custom);
  txtCustomTemperature->set_sensitive(custom);
}

// Text without a leading number reads as 0 and becomes 2000; 99999 becomes 50000. Returning false
// lets GTK go on with its own focus handling.
bool SingleRawConversionDialog::OnCustomTemperatureLostFocus(GdkEventFocus *) {
  if (whiteBalanceSettings[ActiveRow(cbxWhiteBalance, WhiteBalanceRows)] != WBCustom)
    return false;
  const int v = std::atoi(txtCustomTemperature->get_text().c_str());
  if (v < MinTemperature)
    txtCustomTemperature->set_text(std::to_string(MinTemperature));
  else if (v > MaxTemperature)
    txtCustomTemperature->set_text(std::to_string(MaxTemperature));
  return false;
}

// Selecting the rows runs the change handlers. The custom temperature is not among the stored
// settings, so a remembered Custom row starts again at 5500.
void SingleRawConversionDialog::ReadStickySettings() {
  using VanteloMisc::AppProperties;
  chkReduceNoise->set_active(AppProperties::GetSingleRawNoiseReductionEnabled());
  sldReduceNoiseStrength->set_value(AppProperties::GetSingleRawNoiseReductionStrength());
  // A stored row outside the list, such as 9, selects row 0.
  cbxWhiteBalance->set_active(ValidRow(AppProperties::GetSingleRawWhiteBalance(), WhiteBalanceRows));
  cbxColorSpace->set_active(ValidRow(AppProperties::GetSingleRawColorProfile(), ColorSpaceRows));
}

// The strength is cut to a whole number, 66.7 to 66, and is stored even when noise reduction is
// off.
void SingleRawConversionDialog::SaveStickySettings() {
  using VanteloMisc::AppProperties;
  AppProperties::SetSingleRawNoiseReductionEnabled(chkReduceNoise->get_active());
  AppProperties::SetSingleRawNoiseReductionStrength(GetNoiseReductionStrength());
  AppProperties::SetSingleRawWhiteBalance(ActiveRow(cbxWhiteBalance, WhiteBalanceRows));
  AppProperties::SetSingleRawColorProfile(static_cast<int>(GetColorSpace()));
}

}  // namespace Vantelo
