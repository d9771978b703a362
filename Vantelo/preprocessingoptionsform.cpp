/*
 * Lets the user choose how the photos are aligned, deghosted, denoised and converted before a
 * merge, and keeps these choices between runs. The constructor finds the widgets, gives them
 * initial values and connects their signals, then lets the settings store overwrite the values and
 * brings the dependent widgets into line. From then on the toggle handlers enable or grey out
 * their groups, and the white balance list drives the temperature field. OK stores everything,
 * hides the dialog and emits signal_ok; Cancel only hides it. Combo box rows are checked on
 * reading and on saving, so a row outside the list counts as row 0.
 */
#include "preprocessingoptionsform.h"

#include <gtkmm/button.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "VanteloMisc/appproperties.h"

using VanteloMisc::AppProperties;

namespace Vantelo {

namespace {

// Both limits are themselves valid custom temperatures.
constexpr int kMinTemperature = 2000;
constexpr int kMaxTemperature = 50000;

// Clears w first, so an id the builder does not know leaves null and not the widget of an earlier
// call: the constructor reuses one button pointer for OK and Cancel. Users of the result have to
// test it for null.
template <class W> void Fetch(const Glib::RefPtr<Gtk::Builder> &builder, const char *id, W *&w) {
  w = nullptr;
  builder->get_widget(id, w);
}

void Sensitive(Gtk::Widget *w, bool on) {
  if (w)
    w->set_sensitive(on);
}

}  // namespace

PreprocessingOptionsForm::PreprocessingOptionsForm(BaseObjectType *cobject,
                                                   const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Dialog(cobject) {
  set_resizable(false);
  // Entry n belongs to row n of the white balance list, and the row number is what gets stored.
  // Reordering the entries would change the meaning of both the list and the settings already
  // saved.
  whiteBalanceSettings = {WBAsShot, WBAuto,     WBDaylight,    WBCloudy,
                          WBShade,  WBTungsten, WBFluorescent, WBCustom};

  Gtk::Button *button = nullptr;
  Fetch(builder, "btnOK", button);
  if (button)
    button->signal_clicked().connect(sigc::mem_fun(*this, &PreprocessingOptionsForm::OnBtnOkClicked));
  Fetch(builder, "btnCancel", button);
  if (button)
    button->signal_clicked().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnBtnCancelClicked));
  // A close by the window manager is Cancel: the dialog hides and nothing is stored.
  signal_response().connect(sigc::mem_fun(*this, &PreprocessingOptionsForm::OnResponse));

  Fetch(builder, "chkAlign", chkAlignImages);
  if (chkAlignImages)
    chkAlignImages->signal_toggled().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnAlignImagesCheckedChanged));
  Fetch(builder, "chkCrop", chkCrop);
  Fetch(builder, "rbnHorizVertShifts", rbnAlignShifts);
  Fetch(builder, "rbnMatchingFeatures", rbnAlignFeatures);
  Fetch(builder, "chkPerspective", chkPerspective);
  Fetch(builder, "lblMaximumShift", lblMaximumShift);
  Fetch(builder, "lblMaximumShiftPercentage", lblMaximumShiftPercentage);
  Fetch(builder, "sldMaximumShift", sldMaximumShift);
  // The same 12 percent is what SaveStickySettings falls back on when there is no slider.
  if (sldMaximumShift)
    sldMaximumShift->set_value(12);

  Fetch(builder, "chkDeghost", chkDeghost);
  if (chkDeghost)
    chkDeghost->signal_toggled().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnDeghostCheckedChanged));
  Fetch(builder, "lblGhostDetection", lblGhostDetection);
  Fetch(builder, "lblGhostDetectionValue", lblGhostDetectionValue);

  Fetch(builder, "lblReduceNoiseStrength", lblReduceNoiseStrength);
  Fetch(builder, "lblReduceNoiseStrengthPercentage", lblReduceNoiseStrengthPercentage);
  Fetch(builder, "cbxReduceNoise", cbxReduceNoiseType);
  if (cbxReduceNoiseType)
    cbxReduceNoiseType->set_active(0);
  Fetch(builder, "sldReduceNoiseStrength", sldReduceNoiseStrength);
  if (sldReduceNoiseStrength) {
    // The range goes first, because a slider clamps its value to the range it has at that moment.
    sldReduceNoiseStrength->set_range(50, 150);
    sldReduceNoiseStrength->set_value(100);
  }
  Fetch(builder, "chkReduceNoise", chkReduceNoise);
  if (chkReduceNoise)
    chkReduceNoise->signal_toggled().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnReduceNoiseCheckedChanged));

  Fetch(builder, "frmRawConversion", frmRawConversion);
  Fetch(builder, "cbxWB", cbxWhiteBalance);
  if (cbxWhiteBalance) {
    // Selected before the handler is connected, so this does not run it; the field's matching
    // state for row 0, not editable and greyed out, is set by hand below.
    cbxWhiteBalance->set_active(0);
    cbxWhiteBalance->signal_changed().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnWhiteBalanceSelectedIndexChanged));
  }
  Fetch(builder, "txtWB", txtWhiteBalance);
  if (txtWhiteBalance) {
    txtWhiteBalance->set_editable(false);
    txtWhiteBalance->set_sensitive(false);
    txtWhiteBalance->signal_focus_out_event().connect(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnTxtWhiteBalanceLostFocus));
  }

  Fetch(builder, "sldDeghosting", sldDeghosting);
  if (sldDeghosting) {
    sldDeghosting->signal_value_changed().connect(sigc::bind(
        sigc::mem_fun(*this, &PreprocessingOptionsForm::OnSliderValueChanging), sldDeghosting));
    sldDeghosting->set_digits(0);
    sldDeghosting->set_range(1, 100);
    sldDeghosting->set_value(50);
    // If the slider already stood at 50, setting it emitted nothing, so the label is filled
    // explicitly.
    OnSliderValueChanging(sldDeghosting);
  }

  Fetch(builder, "cbxColorSpace", cbxColorSpace);
  if (cbxColorSpace)
    cbxColorSpace->set_active(0);

  // Has to come after the signals are connected: a stored value that differs from the initial one
  // then updates the dependent widgets through its handler.
  ReadStickySettings();
  // Stored values equal to the initial ones fire no signal: set the sensitivity explicitly.
  OnAlignImagesCheckedChanged();
  OnDeghostCheckedChanged();
  OnReduceNoiseCheckedChanged();
}

PreprocessingOptionsForm::~PreprocessingOptionsForm() = default;

// Changes only the visibility; the choices made in the dialog stay as they are.
void PreprocessingOptionsForm::SetSourceImagesRaw(bool raw) {
  if (frmRawConversion)
    frmRawConversion->set_visible(raw);
}

// Gives a row that can safely index a table of the given size: no list, no selection (-1) or a row
// past the end all become 0. With 8 rows, 7 stays 7 and 8 becomes 0.
int PreprocessingOptionsForm::ValidRow(const Gtk::ComboBox *c, int rows) {
  const int row = c ? c->get_active_row_number() : 0;
  return row >= 0 && row < rows ? row : 0;
}

// Text that does not start with a number reads as 0 and so gives the lower limit: "" and "abc"
// give 2000, "1500" gives 2000, "6500" stays 6500 and "60000" gives 50000.
int PreprocessingOptionsForm::ClampTemperature(const std::string &text) {
  return std::clamp(std::atoi(text.c_str()), kMinTemperature, kMaxTemperature);
}

// For a preset the enum value itself is returned, so callers must expect the values of the
// non-temperature presets too. Only the custom row reads the text field, and it clamps again here,
// so the result is in range even if the field never lost the focus.
int PreprocessingOptionsForm::GetColorTemperature() const {
  const EWhiteBalance wb = whiteBalanceSettings[ValidRow(cbxWhiteBalance, 8)];
  if (wb != WBCustom)
    return wb;
  return ClampTemperature(txtWhiteBalance ? txtWhiteBalance->get_text().raw() : std::string());
}

void PreprocessingOptionsForm::OnAlignImagesCheckedChanged() {
  const bool on = Active(chkAlignImages);
  // The list is typed as Gtk::Widget pointers because the members have different widget types;
  // null entries are passed over by Sensitive.
  for (Gtk::Widget *w : std::initializer_list<Gtk::Widget *>{
           chkCrop, rbnAlignShifts, rbnAlignFeatures, chkPerspective, lblMaximumShift,
           lblMaximumShiftPercentage, sldMaximumShift})
    Sensitive(w, on);
}

void PreprocessingOptionsForm::OnDeghostCheckedChanged() {
  const bool on = Active(chkDeghost);
  for (Gtk::Widget *w :
       std::initializer_list<Gtk::Widget *>{lblGhostDetection, lblGhostDetectionValue, sldDeghosting})
    Sensitive(w, on);
}

void PreprocessingOptionsForm::OnReduceNoiseCheckedChanged() {
  const bool on = Active(chkReduceNoise);
  for (Gtk::Widget *w : std::initializer_list<Gtk::Widget *>{
           cbxReduceNoiseType, lblReduceNoiseStrength, lblReduceNoiseStrengthPercentage,
           sldReduceNoiseStrength})
    Sensitive(w, on);
}

// Shows the number behind a preset with a positive value and an empty field for the others. The
// custom row starts at 5500 and is the only one that can be edited. As only the row is stored, a
// custom choice restored from the settings also starts at 5500.
void PreprocessingOptionsForm::OnWhiteBalanceSelectedIndexChanged() {
  if (!txtWhiteBalance)
    return;
  const EWhiteBalance wb = whiteBalanceSettings[ValidRow(cbxWhiteBalance, 8)];
  const bool custom = wb == WBCustom;
  if (custom)
    txtWhiteBalance->set_text("5500");
  else if (wb > 0)
    txtWhiteBalance->set_text(std::to_string(static_cast<int>(wb)));
  else
    txtWhiteBalance->set_text("");
  txtWhiteBalance->set_editable(custom);
  txtWhiteBalance->set_sensitive(custom);
}

bool PreprocessingOptionsForm::OnTxtWhiteBalanceLostFocus(GdkEventFocus *) {
  if (!txtWhiteBalance || whiteBalanceSettings[ValidRow(cbxWhiteBalance, 8)] != WBCustom)
    return false;
  const std::string text = txtWhiteBalance->get_text();
  const int v = std::atoi(text.c_str());
  // Text whose number is in range is left as typed, while "1500" is replaced by "2000".
  if (v < kMinTemperature || v > kMaxTemperature)
    txtWhiteBalance->set_text(std::to_string(ClampTemperature(text)));
  // False lets GTK go on with its own handling of the focus change.
  return false;
}

void PreprocessingOptionsForm::OnSliderValueChanging(Gtk::Scale *scale) {
  if (scale != sldDeghosting || !lblGhostDetectionValue)
    return;
  std::ostringstream text;
  // The classic locale keeps the digits free of the user's separators, and a negative digit count
  // is raised to 0 before it serves as precision.
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(std::max(0, scale->get_digits())) << scale->get_value();
  lblGhostDetectionValue->set_text(text.str());
}

// Without an open settings store the initial values from the constructor stay in force.
void PreprocessingOptionsForm::ReadStickySettings() {
  if (!AppProperties::IsOpen())
    return;
  if (chkAlignImages)
    chkAlignImages->set_active(AppProperties::GetGenerateHdrAlignmentEnabled());
  if (chkCrop)
    chkCrop->set_active(AppProperties::GetGenerateHdrAlignmentCrop());
  if (chkPerspective)
    chkPerspective->set_active(AppProperties::GetGenerateHdrAlignmentPerspective());
  // The store holds a fraction and the slider a percentage: 0.12 gives 12.
  if (sldMaximumShift)
    sldMaximumShift->set_value(AppProperties::GetGenerateHdrAlignmentMaxShiftPercent() * 100.0);
  // A stored 1 selects matching features; any other number selects the shifts.
  const bool features = AppProperties::GetGenerateHdrAlignmentType() == 1;
  if (features && rbnAlignFeatures)
    rbnAlignFeatures->set_active(true);
  else if (!features && rbnAlignShifts)
    rbnAlignShifts->set_active(true);
  if (chkReduceNoise)
    chkReduceNoise->set_active(AppProperties::GetGenerateHdrNoiseReductionEnabled());
  // A stored row that the list does not have falls back to the first row.
  auto row = [](int stored, int rows) { return stored >= 0 && stored < rows ? stored : 0; };
  if (cbxReduceNoiseType)
    cbxReduceNoiseType->set_active(row(AppProperties::GetGenerateHdrNoiseReductionType(), 3));
  if (sldReduceNoiseStrength)
    sldReduceNoiseStrength->set_value(AppProperties::GetGenerateHdrNoiseReductionStrength());
  if (chkDeghost)
    chkDeghost->set_active(AppProperties::GetGenerateHdrDeghostingEnabled());
  if (sldDeghosting)
    sldDeghosting->set_value(AppProperties::GetGenerateHdrDeghostingStrength());
  // Moving to another row fires the changed signal, which also fills the temperature field.
  if (cbxWhiteBalance)
    cbxWhiteBalance->set_active(row(AppProperties::GetGenerateHdrWhiteBalance(), 8));
  if (cbxColorSpace)
    cbxColorSpace->set_active(row(AppProperties::GetGenerateHdrColorProfile(), 3));
}

void PreprocessingOptionsForm::SaveStickySettings() {
  if (!AppProperties::IsOpen())
    return;
  AppProperties::SetGenerateHdrAlignmentEnabled(GetAlignImages());
  AppProperties::SetGenerateHdrAlignmentCrop(GetCropAlignedImages());
  AppProperties::SetGenerateHdrAlignmentPerspective(GetPerspectiveCorrection());
  // Stored in single precision, as the settings files of earlier merges hold it.
  const float shift = static_cast<float>(sldMaximumShift ? sldMaximumShift->get_value() : 12.0) *
                      static_cast<float>(0.01f);
  AppProperties::SetGenerateHdrAlignmentMaxShiftPercent(static_cast<double>(shift));
  AppProperties::SetGenerateHdrAlignmentType(Active(rbnAlignFeatures) ? 1 : 0);
  AppProperties::SetGenerateHdrNoiseReductionEnabled(GetReduceNoise());
  AppProperties::SetGenerateHdrNoiseReductionType(ValidRow(cbxReduceNoiseType, 3));
  AppProperties::SetGenerateHdrNoiseReductionStrength(GetNoiseReductionStrength());
  AppProperties::SetGenerateHdrDeghostingEnabled(GetDeghost());
  // The settings store takes whole numbers here, so a fraction would be cut off.
  AppProperties::SetGenerateHdrDeghostingStrength(static_cast<int>(GetGhostingDetectionStrength()));
  AppProperties::SetGenerateHdrWhiteBalance(ValidRow(cbxWhiteBalance, 8));
  AppProperties::SetGenerateHdrColorProfile(ValidRow(cbxColorSpace, 3));
}

// The order matters: handlers of signal_ok run inside emit, and by then the choices are stored and
// the dialog is hidden.
void PreprocessingOptionsForm::OnBtnOkClicked() {
  SaveStickySettings();
  hide();
  signal_ok.emit();
}

// Edits are not undone in the widgets, so the same dialog shown again still has them, although the
// store keeps the earlier values.
void PreprocessingOptionsForm::OnBtnCancelClicked() { hide(); }

void PreprocessingOptionsForm::OnResponse(int response) {
  if (response == Gtk::RESPONSE_DELETE_EVENT)
    OnBtnCancelClicked();
}

}  // namespace Vantelo
