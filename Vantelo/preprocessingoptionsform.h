// The options of a merge to HDR: alignment, ghost removal, noise reduction of the sources and,
// for RAW sets, the RAW conversion. It starts from the choices of the last confirmed merge,
// keeps the controls of a switched-off option insensitive, and on OK stores the choices, hides
// itself and emits signal_ok; the HDR controller then reads the getters.
#pragma once
#include <gtkmm/builder.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>

#include <array>
#include <cmath>
#include <string>

#include "VanteloImaging/photoprocessor.h"

namespace Vantelo {

class PreprocessingOptionsForm : public Gtk::Dialog {
public:
  PreprocessingOptionsForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~PreprocessingOptionsForm() override;

  // Shows the RAW conversion frame only for a set of RAW files.
  void SetSourceImagesRaw(bool raw);

  sigc::signal<void()> signal_ok;

  bool GetAlignImages() const { return Active(chkAlignImages); }
  bool GetCropAlignedImages() const { return Active(chkCrop); }
  bool GetAlignByShifts() const { return Active(rbnAlignShifts); }
  bool GetPerspectiveCorrection() const { return Active(chkPerspective); }
  // Rounded: a stored 0.12 comes back as 11.99... on the slider and still means 12 %.
  int GetMaximumShift() const { return sldMaximumShift ? RoundPercent(sldMaximumShift->get_value()) : 12; }
  bool GetDeghost() const { return Active(chkDeghost); }
  float GetGhostingDetectionStrength() const {
    return sldDeghosting ? static_cast<float>(sldDeghosting->get_value()) : 50.0f;
  }
  bool GetReduceNoise() const { return Active(chkReduceNoise); }
  VanteloImaging::ENoiseReductionType GetNoiseReductionType() const {
    return static_cast<VanteloImaging::ENoiseReductionType>(ValidRow(cbxReduceNoiseType, 3));
  }
  int GetNoiseReductionStrength() const {
    return sldReduceNoiseStrength ? static_cast<int>(sldReduceNoiseStrength->get_value()) : 100;
  }
  // The white balance of the active row; for Custom the typed kelvin limited to 2000..50000,
  // also when OK was pressed without leaving the entry.
  int GetColorTemperature() const;
  unsigned GetColorSpace() const { return static_cast<unsigned>(ValidRow(cbxColorSpace, 3)); }
  bool GetReduceChromaticAberrations() const { return false; }

  // The custom temperature as the entry's text means it: atoi (0 for no number), then clamped.
  static int ClampTemperature(const std::string &text);
  static int RoundPercent(double v) { return static_cast<int>(std::lround(v)); }

private:
  static bool Active(const Gtk::ToggleButton *b) { return b && b->get_active(); }
  // The active row, or 0 when none or one outside 0..rows-1 is active.
  static int ValidRow(const Gtk::ComboBox *c, int rows);

  void OnBtnOkClicked();
  void OnBtnCancelClicked();
  void OnAlignImagesCheckedChanged();
  void OnDeghostCheckedChanged();
  void OnReduceNoiseCheckedChanged();
  void OnWhiteBalanceSelectedIndexChanged();
  bool OnTxtWhiteBalanceLostFocus(GdkEventFocus *event);
  void OnSliderValueChanging(Gtk::Scale *scale);
  void OnResponse(int response);
  void ReadStickySettings();
  void SaveStickySettings();

  Gtk::CheckButton *chkAlignImages = nullptr;
  Gtk::CheckButton *chkCrop = nullptr;
  Gtk::RadioButton *rbnAlignShifts = nullptr;
  Gtk::RadioButton *rbnAlignFeatures = nullptr;
  Gtk::CheckButton *chkPerspective = nullptr;
  Gtk::Label *lblMaximumShift = nullptr;
  Gtk::Label *lblMaximumShiftPercentage = nullptr;
  Gtk::Scale *sldMaximumShift = nullptr;
  Gtk::CheckButton *chkDeghost = nullptr;
  Gtk::Label *lblGhostDetection = nullptr;
  Gtk::Label *lblGhostDetectionValue = nullptr;
  Gtk::Scale *sldDeghosting = nullptr;
  Gtk::CheckButton *chkReduceNoise = nullptr;
  Gtk::ComboBox *cbxReduceNoiseType = nullptr;
  Gtk::Label *lblReduceNoiseStrength = nullptr;
  Gtk::Label *lblReduceNoiseStrengthPercentage = nullptr;
  Gtk::Scale *sldReduceNoiseStrength = nullptr;
  Gtk::Frame *frmRawConversion = nullptr;
  Gtk::ComboBox *cbxWhiteBalance = nullptr;
  Gtk::Entry *txtWhiteBalance = nullptr;
  Gtk::ComboBox *cbxColorSpace = nullptr;
  std::array<EWhiteBalance, 8> whiteBalanceSettings{};
};

}  // namespace Vantelo
