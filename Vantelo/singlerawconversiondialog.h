// Options for opening one camera RAW file: white balance (with a custom temperature), output
// colour space and noise reduction. Remembers the choices in the "single-raw-" settings; OK
// stores them, Cancel stores nothing. OK answers with the response OkResponse, Cancel with a
// negative one.
#pragma once
#include "VanteloImaging/photoimage.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <cstdlib>

namespace Vantelo {

class SingleRawConversionDialog : public Gtk::Dialog {
public:
  static constexpr int OkResponse = 1;
  static constexpr int WhiteBalanceRows = 8;
  static constexpr int ColorSpaceRows = 3;
  // The custom temperature is kept within these when the entry loses the focus.
  static constexpr int MinTemperature = 2000;
  static constexpr int MaxTemperature = 50000;

  SingleRawConversionDialog(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~SingleRawConversionDialog() override;

  bool GetReduceNoise() const { return chkReduceNoise->get_active(); }
  int GetNoiseReductionStrength() const {
    return static_cast<int>(sldReduceNoiseStrength->get_value());
  }
  int GetColorTemperature() const {
    const EWhiteBalance wb = whiteBalanceSettings[ActiveRow(cbxWhiteBalance, WhiteBalanceRows)];
    if (wb == WBCustom)
      return std::atoi(txtCustomTemperature->get_text().c_str());
    return wb;
  }
  unsigned int GetColorSpace() const {
    return static_cast<unsigned>(ActiveRow(cbxColorSpace, ColorSpaceRows));
  }

  // A stored or active row number as a valid row: anything outside 0..rows-1 reads as row 0.
  static int ValidRow(int row, int rows) { return row >= 0 && row < rows ? row : 0; }

private:
  static int ActiveRow(const Gtk::ComboBox *box, int rows) {
    return ValidRow(box->get_active_row_number(), rows);
  }
  void OnOkButtonClicked();
  void OnReduceNoiseToggled();
  void OnWhiteBalanceSelectedIndexChanged();
  bool OnCustomTemperatureLostFocus(GdkEventFocus *event);
  void ReadStickySettings();
  void SaveStickySettings();

  Gtk::Button *btnCancel = nullptr;
  Gtk::Button *btnOk = nullptr;
  Gtk::CheckButton *chkReduceNoise = nullptr;
  Gtk::ComboBox *cbxColorSpace = nullptr;
  Gtk::ComboBox *cbxWhiteBalance = nullptr;
  Gtk::Entry *txtCustomTemperature = nullptr;
  Gtk::Scale *sldReduceNoiseStrength = nullptr;
  Gtk::Label *label1 = nullptr;
  Gtk::Label *label2 = nullptr;
  Gtk::Label *label3 = nullptr;
  EWhiteBalance whiteBalanceSettings[WhiteBalanceRows];
};

}  // namespace Vantelo
