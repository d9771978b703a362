/*
 * Turns the tool window's sliders and preset combos into a contrast table and sharpening values,
 * and emits signals when there is something to render. The sliders hold the settings: a slider
 * move recalculates the curve and selects the matching preset row through MatchPreset, while a
 * preset choice moves the sliders through ApplyPreset. Each direction blocks the other's
 * connections while it works, or the two would call each other. During a drag just this window
 * follows; OnMouseUp then announces the change. Closing hides the window and emits one signal, and
 * Reopen arms it for the next close.
 */
#include "finishingtouch.h"

#include "vantelo-core.h"

#include <gtkmm/liststore.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Vantelo {

namespace {

const char *const kHideOptions = "Hide Options";
const char *const kShowOptions = "Show Options";
const char *const kCustom = "Custom";

}  // namespace

// Row numbers here double as combo row numbers, which is why the separator has an entry. Being
// empty, it can never pass the size tests in MatchPreset and ApplyPreset.
const std::vector<std::vector<double>> &FinishingTouch::ContrastPresets() {
  // Shadows, Darks, Lights, Highlights; row 1 is the separator.
  static const std::vector<std::vector<double>> table = {
      {0, 0, 0, 0}, {}, {-25, 0, 0, 15}, {-50, 0, 0, 25}, {-75, -25, 25, 50}, {-100, -50, 50, 75}};
  return table;
}

// Row 0 repeats the values that the constructor and ResetSharpening give the three sliders, so
// these places have to change together for the neutral row to be recognised.
const std::vector<std::vector<double>> &FinishingTouch::SharpeningPresets() {
  // Amount, Radius, Threshold.
  static const std::vector<std::vector<double>> table = {
      {0, 1, 4}, {}, {50, 1, 5}, {100, 2, 5}, {150, 3, 2}};
  return table;
}

// Throws instead of returning null, so once the constructor is through, the fetched widgets can be
// used without checks.
template <class T> T *FinishingTouch::Fetch(const char *id) {
  T *widget = nullptr;
  builder->get_widget(id, widget);
  if (!widget)
    throw std::runtime_error(std::string("the layout finishing-touch has no ") + id);
  return widget;
}

// ratioVals holds height divided by width, indexed by the row of cbxCropAspect: 0.75 makes a crop
// 400 wide 300 high, and 0 leaves the shape free.
FinishingTouch::FinishingTouch(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &b)
    : Gtk::Window(cobject), builder(b),
      ratioVals{0.0f, 1.0f, 2.0f / 3.0f, 0.75f, 0.5625f, 0.0f} {
  set_resizable(false);

  adjustmentTabs = Fetch<Gtk::Notebook>("adjustment-tabs");
  tabSignal = adjustmentTabs->signal_switch_page().connect(
      sigc::mem_fun(*this, &FinishingTouch::OnActiveTabChanged));

  btnDone = Fetch<Gtk::Button>("btnDone");
  btnReset = Fetch<Gtk::Button>("btnReset");
  btnApplyCrop = Fetch<Gtk::Button>("btnApplyCrop");
  btnDone->signal_clicked().connect(sigc::mem_fun(*this, &FinishingTouch::OnBtnDoneClicked));
  btnReset->signal_clicked().connect(sigc::mem_fun(*this, &FinishingTouch::OnBtnResetClicked));
  btnApplyCrop->signal_clicked().connect(sigc::mem_fun(*this, &FinishingTouch::OnBtnApplyCropClicked));

  cbxContrastPreset = Fetch<Gtk::ComboBoxText>("cbxContrastPreset");
  cbxSharpeningPreset = Fetch<Gtk::ComboBoxText>("cbxSharpeningPreset");
  cbxCropAspect = Fetch<Gtk::ComboBox>("cbxCropAspect");
  cbxContrastPreset->set_row_separator_func(&FinishingTouch::IsRowItemSeparator);
  cbxSharpeningPreset->set_row_separator_func(&FinishingTouch::IsRowItemSeparator);
  contrastPresetSignal = cbxContrastPreset->signal_changed().connect(
      sigc::mem_fun(*this, &FinishingTouch::OnContrastPresetChanged));
  sharpeningPresetSignal = cbxSharpeningPreset->signal_changed().connect(
      sigc::mem_fun(*this, &FinishingTouch::OnSharpeningPresetChanged));
  cbxCropAspect->signal_changed().connect(sigc::mem_fun(*this, &FinishingTouch::OnCropAspectChanged));

  lblContrastShowOptions = Fetch<Gtk::Label>("lblContrastShowOptions");
  lblSharpeningShowOptions = Fetch<Gtk::Label>("lblSharpeningShowOptions");
  contrastExpander = Fetch<Gtk::Expander>("contrastExpander");
  sharpeningExpander = Fetch<Gtk::Expander>("sharpeningExpander");
  contrastExpander->property_expanded().signal_changed().connect(
      sigc::mem_fun(*this, &FinishingTouch::OnContrastExpanderChanged));
  sharpeningExpander->property_expanded().signal_changed().connect(
      sigc::mem_fun(*this, &FinishingTouch::OnSharpeningExpanderChanged));

  struct SliderSetUp {
    const char *id, *labelId;
    Gtk::Scale **slider;
    Gtk::Label **label;
    sigc::connection *signal;
    double min, max, value;
    int roundDigits;
  };
  const SliderSetUp sliders[] = {
      {"sldHighlights", "lblHighlightsVal", &sldHighlights, &lblHighlightsVal, &sldHighlightsSignal, 0, 100, 0, 0},
      {"sldLights", "lblLightsVal", &sldLights, &lblLightsVal, &sldLightsSignal, 0, 100, 0, 0},
      {"sldDarks", "lblDarksVal", &sldDarks, &lblDarksVal, &sldDarksSignal, -100, 0, 0, 0},
      {"sldShadows", "lblShadowsVal", &sldShadows, &lblShadowsVal, &sldShadowsSignal, -100, 0, 0, 0},
      {"sldAmount", "lblAmountVal", &sldAmount, &lblAmountVal, &sldAmountSignal, 0, 150, 0, 0},
      {"sldRadius", "lblRadiusVal", &sldRadius, &lblRadiusVal, &sldRadiusSignal, 0.5, 3, 1, 1},
      {"sldThreshold", "lblThresholdVal", &sldThreshold, &lblThresholdVal, &sldThresholdSignal, 0, 20, 4, 0},
  };
  // Ranges and start values are set before the next loop connects the value handlers. Those
  // handlers read a whole group of sliders and would meet null pointers while the group is still
  // being fetched.
  for (const auto &s : sliders) {
    *s.slider = Fetch<Gtk::Scale>(s.id);
    *s.label = Fetch<Gtk::Label>(s.labelId);
    (*s.slider)->set_range(s.min, s.max);
    (*s.slider)->set_value(s.value);
    (*s.slider)->set_round_digits(s.roundDigits);
  }
  UpdateSharpeningSensitivity();
  for (const auto &s : sliders) {
    Gtk::Scale *slider = *s.slider;
    // Connected ahead of the default handler (the false), since a handler that returns true ends
    // the emission and OnMouseUp would then miss the release.
    slider->signal_button_release_event().connect(sigc::mem_fun(*this, &FinishingTouch::OnMouseUp), false);
    *s.signal = slider->signal_value_changed().connect(
        sigc::bind(sigc::mem_fun(*this, &FinishingTouch::OnSliderValueChanging), slider), true);
    // This second connection is not stored, so it stays active when ApplyPreset blocks the stored
    // one, and the value labels keep up with preset changes.
    slider->signal_value_changed().connect(
        sigc::bind(sigc::mem_fun(*this, &FinishingTouch::UpdateSliderValue), slider), true);
    UpdateSliderValue(slider);
  }
  // No expander has changed yet, so the captions and the Reset button are brought in line by hand.
  OnContrastExpanderChanged();
  OnSharpeningExpanderChanged();
  UpdateResetButton();
}

FinishingTouch::~FinishingTouch() {
  // Tearing the notebook down switches its pages: nothing of this window may hear it.
  tabSignal.disconnect();
}

// Column 0 is where a ComboBoxText keeps its text, so a row reading "-" is drawn as a separator.
bool FinishingTouch::IsRowItemSeparator(const Glib::RefPtr<Gtk::TreeModel> &model,
                                        const Gtk::TreeModel::iterator &iter) {
  if (!model || !iter)
    return false;
  Glib::ustring text;
  iter->get_value(0, text);
  return text == "-";
}

// Rebuilds the table from the four contrast sliders. Shadows and Darks run from -100 to 0 and are
// negated, so the four parameters lie between 0 and 1: Shadows at -75 gives 0.75. The parameter
// order is Highlights, Lights, Shadows, Darks, which differs from the column order of the presets.
void FinishingTouch::UpdateContrastCurve() {
  if (contrastCurveLUT.empty())
    contrastCurveLUT.resize(65536);
  const float params[4] = {static_cast<float>(sldHighlights->get_value() / 100.0),
                           static_cast<float>(sldLights->get_value() / 100.0),
                           static_cast<float>(-sldShadows->get_value() / 100.0),
                           static_cast<float>(-sldDarks->get_value() / 100.0)};
  // The library fills int entries, so they go through a temporary table before being narrowed to
  // 16 bits.
  std::vector<int> lut(65536, 0);
  get_contrast_lut(params, lut.data());
  for (size_t i = 0; i < lut.size(); ++i)
    contrastCurveLUT[i] = static_cast<uint16_t>(lut[i]);
}

// The constructor leaves the table empty, so the first request builds it; later slider moves and
// preset choices keep it current. The caller gets a copy.
std::vector<uint16_t> FinishingTouch::GetContrastCurveLUT() {
  if (contrastCurveLUT.empty())
    UpdateContrastCurve();
  return contrastCurveLUT;
}

// The result points into this window and is overwritten by the next call. An amount of 50 becomes
// the factor 1.5 and 150 becomes 2.5, while anything below 1 becomes 0, which turns sharpening
// off.
float *FinishingTouch::GetSharpenParams() {
  const double amount = sldAmount->get_value();
  sharpenParams[0] = amount >= 1.0 ? static_cast<float>(amount / 100.0 + 1.0) : 0.0f;
  sharpenParams[1] = static_cast<float>(sldRadius->get_value());
  sharpenParams[2] = static_cast<float>(sldThreshold->get_value());
  return sharpenParams;
}

// Radius and Threshold are left out because they change nothing while the amount is 0.
bool FinishingTouch::HasAdjustments() const {
  const double limit = 0.01f;  // the single-precision hundredth
  for (const Gtk::Scale *s : {sldHighlights, sldLights, sldDarks, sldShadows})
    if (std::fabs(s->get_value()) >= limit)
      return true;
  return sldAmount->get_value() > 0.0;
}

// A crop keeps Reset enabled even when the sliders are neutral.
void FinishingTouch::SetIsCropped(bool cropped) {
  isCropped = cropped;
  UpdateResetButton();
}

void FinishingTouch::SetCropControlEnability(bool enable) { btnApplyCrop->set_sensitive(enable); }

void FinishingTouch::UpdateResetButton() { btnReset->set_sensitive(HasAdjustments() || isCropped); }

void FinishingTouch::UpdateSharpeningSensitivity() {
  const bool on = sldAmount->get_value() > 0.0;
  sldRadius->set_sensitive(on);
  sldThreshold->set_sensitive(on);
  lblRadiusVal->set_sensitive(on);
  lblThresholdVal->set_sensitive(on);
}

// Passes on the bare page number; the controller decides which page means cropping.
void FinishingTouch::OnActiveTabChanged(Gtk::Widget *, guint pageNumber) {
  signal_process_changed.emit(static_cast<int>(pageNumber));
}

// Asks for the same delete event as the window's own close button, so both ways out end in
// on_delete_event.
void FinishingTouch::OnBtnDoneClicked() { close(); }

bool FinishingTouch::on_delete_event(GdkEventAny *) {
  // The window is kept (its controller owns it) and only hidden; the run ends once.
  hide();
  if (!closedEmitted) {
    // Set before the emission, because a listener may call Reopen during it, and that clears the
    // flag; setting it afterwards would silence the next close. For the same reason hide() comes
    // first, or it would hide a window just reopened.
    closedEmitted = true;
    signal_finishingtouch_closed.emit();
  }
  // True stops the toolkit from destroying the window.
  return true;
}

void FinishingTouch::Reopen() {
  closedEmitted = false;
  present();
}

void FinishingTouch::OnBtnApplyCropClicked() { signal_crop_applied.emit(); }

// With no active row the number is -1, which falls through to 0, the free shape, as does a row
// beyond the table.
void FinishingTouch::OnCropAspectChanged() {
  const int row = cbxCropAspect->get_active_row_number();
  const float ratio = row >= 0 && row < static_cast<int>(ratioVals.size()) ? ratioVals[size_t(row)] : 0.0f;
  signal_crop_ratio_changed.emit(ratio);
}

void FinishingTouch::OnContrastExpanderChanged() {
  lblContrastShowOptions->set_text(contrastExpander->get_expanded() ? kHideOptions : kShowOptions);
}

void FinishingTouch::OnSharpeningExpanderChanged() {
  lblSharpeningShowOptions->set_text(sharpeningExpander->get_expanded() ? kHideOptions : kShowOptions);
}

// Each slider that moves runs OnSliderValueChanging, so the curve and the preset row follow
// without further calls.
void FinishingTouch::ResetContrast() {
  for (Gtk::Scale *s : {sldShadows, sldDarks, sldLights, sldHighlights})
    s->set_value(0);
}

void FinishingTouch::ResetSharpening() {
  sldAmount->set_value(0);
  sldRadius->set_value(1);
  sldThreshold->set_value(4);
}

// The sliders go first: their handlers remove a "Custom" row, so index 0 is the neutral preset by
// the time the combos are set.
void FinishingTouch::OnBtnResetClicked() {
  ResetContrast();
  ResetSharpening();
  cbxContrastPreset->set_active(0);
  cbxSharpeningPreset->set_active(0);
  // Switched off directly, since isCropped may still be true here; the controller clears it while
  // handling the signal below.
  btnReset->set_sensitive(false);
  signal_settings_reset.emit();
}

// Rendering is requested on release, not for each step of a drag. Returning false lets the slider
// handle the release as well.
bool FinishingTouch::OnMouseUp(GdkEventButton *) {
  signal_settings_changed.emit();
  return false;
}

Gtk::Label *FinishingTouch::ValueLabelOf(Gtk::Scale *slider) const {
  const std::pair<Gtk::Scale *, Gtk::Label *> pairs[] = {
      {sldHighlights, lblHighlightsVal}, {sldLights, lblLightsVal}, {sldDarks, lblDarksVal},
      {sldShadows, lblShadowsVal},       {sldAmount, lblAmountVal}, {sldRadius, lblRadiusVal},
      {sldThreshold, lblThresholdVal}};
  for (const auto &p : pairs)
    if (p.first == slider)
      return p.second;
  return nullptr;
}

// The classic locale keeps a decimal point whatever the user's language, so a radius shown with
// one digit reads "1.5". A slider without a label is ignored.
void FinishingTouch::UpdateSliderValue(Gtk::Scale *slider) {
  Gtk::Label *label = ValueLabelOf(slider);
  if (!label)
    return;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(std::max(0, slider->get_digits())) << slider->get_value();
  label->set_text(text.str());
}

// The sliders must come in the column order of the table. Amount 100, Radius 2, Threshold 5
// selects sharpening row 3; moving Amount to 101 matches nothing, so "Custom" is inserted at 0 and
// the presets move down by one.
void FinishingTouch::MatchPreset(Gtk::ComboBoxText *combo, bool &isCustom,
                                 const std::vector<std::vector<double>> &table,
                                 const std::vector<Gtk::Scale *> &sliders,
                                 sigc::connection &comboSignal) {
  // Without the block, selecting a row here would run ApplyPreset and set the sliders again in the
  // middle of a drag.
  comboSignal.block();
  // The old "Custom" row goes first so that combo rows and table rows have the same numbers again.
  if (isCustom) {
    combo->remove_text(0);
    isCustom = false;
  }
  int match = -1;
  for (size_t row = 0; row < table.size() && match < 0; ++row) {
    // Skips the separator, whose row is empty.
    if (table[row].size() != sliders.size())
      continue;
    bool same = true;
    // Exact comparison works because the sliders round to whole numbers or one decimal, and the
    // preset values are whole.
    for (size_t i = 0; i < sliders.size(); ++i)
      same = same && sliders[i]->get_value() == table[row][i];
    if (same)
      match = static_cast<int>(row);
  }
  if (match >= 0) {
    combo->set_active(match);
  } else {
    combo->insert(0, kCustom);
    combo->set_active(0);
    isCustom = true;
  }
  comboSignal.unblock();
}

// Keeps the curve, the preset row and the Reset button in step during a drag, without asking for a
// render.
void FinishingTouch::OnSliderValueChanging(Gtk::Scale *slider) {
  const bool contrast = slider == sldHighlights || slider == sldLights || slider == sldDarks ||
                        slider == sldShadows;
  if (contrast) {
    UpdateContrastCurve();
    MatchPreset(cbxContrastPreset, isContrastCustom, ContrastPresets(),
                {sldShadows, sldDarks, sldLights, sldHighlights}, contrastPresetSignal);
  } else {
    if (slider == sldAmount)
      UpdateSharpeningSensitivity();
    MatchPreset(cbxSharpeningPreset, isSharpeningCustom, SharpeningPresets(),
                {sldAmount, sldRadius, sldThreshold}, sharpeningPresetSignal);
  }
  UpdateResetButton();
}

// Counterpart of MatchPreset: the chosen row drives the sliders. While a "Custom" row exists,
// combo rows are one ahead of the table, so picking row 4 means table row 3.
void FinishingTouch::ApplyPreset(Gtk::ComboBoxText *combo, bool &isCustom,
                                 const std::vector<std::vector<double>> &table,
                                 const std::vector<Gtk::Scale *> &sliders,
                                 const std::vector<sigc::connection *> &signals, bool contrast) {
  int row = combo->get_active_row_number();
  if (isCustom) {
    if (row == 0)
      return;  // the "Custom" row itself holds nothing to apply
    // Removing the row and selecting again both change the combo, which would otherwise call this
    // method recursively.
    sigc::connection &own = contrast ? contrastPresetSignal : sharpeningPresetSignal;
    own.block();
    combo->remove_text(0);
    isCustom = false;
    --row;
    combo->set_active(row);
    own.unblock();
  }
  // Setting the sliders one at a time passes through mixtures that match no preset; with the
  // handlers active, MatchPreset would insert "Custom" for them.
  for (auto *c : signals)
    c->block();
  // No selection (-1) and the separator leave the sliders as they are.
  if (row >= 0 && row < static_cast<int>(table.size()) && table[size_t(row)].size() == sliders.size())
    for (size_t i = 0; i < sliders.size(); ++i)
      sliders[i]->set_value(table[size_t(row)][i]);
  // Does what the blocked slider handlers would have done.
  if (contrast)
    UpdateContrastCurve();
  else
    UpdateSharpeningSensitivity();
  UpdateResetButton();
  // A combo choice brings no mouse release on a slider, so the change is announced here.
  signal_settings_changed.emit();
  for (auto *c : signals)
    c->unblock();
}

void FinishingTouch::OnContrastPresetChanged() {
  ApplyPreset(cbxContrastPreset, isContrastCustom, ContrastPresets(),
              {sldShadows, sldDarks, sldLights, sldHighlights},
              {&sldShadowsSignal, &sldDarksSignal, &sldLightsSignal, &sldHighlightsSignal}, true);
}

void FinishingTouch::OnSharpeningPresetChanged() {
  ApplyPreset(cbxSharpeningPreset, isSharpeningCustom, SharpeningPresets(),
              {sldAmount, sldRadius, sldThreshold},
              {&sldAmountSignal, &sldRadiusSignal, &sldThresholdSignal}, false);
}

}  // namespace Vantelo
