// The finishing-touch tool window: a contrast curve (four sliders or a preset), unsharp-mask
// sharpening (three sliders or a preset) and the crop page (aspect choice and Apply Crop). It
// turns its widgets into a contrast table and sharpening parameters and announces committed
// changes; the photo and the crop rectangle belong to its controller.
#pragma once
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/scale.h>
#include <gtkmm/window.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <vector>

namespace Vantelo {

class FinishingTouch : public Gtk::Window {
public:
  FinishingTouch(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~FinishingTouch() override;

  // The contrast curve, 65536 entries.
  std::vector<uint16_t> GetContrastCurveLUT();
  // [0] amount factor (0: no sharpening), [1] radius, [2] threshold, from the sliders now.
  float *GetSharpenParams();
  bool HasAdjustments() const;
  void SetIsCropped(bool cropped);
  void SetCropControlEnability(bool enable);
  // Shows the window again after a close that could not be completed; the next close is
  // announced again.
  void Reopen();

  // Contrast rows (Shadows, Darks, Lights, Highlights) and sharpening rows (Amount, Radius,
  // Threshold) of the preset combos; row 1 is the separator.
  static const std::vector<std::vector<double>> &ContrastPresets();
  static const std::vector<std::vector<double>> &SharpeningPresets();

  sigc::signal<void, int> signal_process_changed;
  sigc::signal<void> signal_settings_changed;
  sigc::signal<void> signal_settings_reset;
  sigc::signal<void> signal_finishingtouch_closed;
  sigc::signal<void> signal_crop_applied;
  sigc::signal<void, float> signal_crop_ratio_changed;

  // Handlers (public so that tests can drive them as the toolkit does).
  void OnActiveTabChanged(Gtk::Widget *page, guint pageNumber);
  void OnBtnDoneClicked();
  void OnBtnApplyCropClicked();
  void OnCropAspectChanged();
  void OnContrastExpanderChanged();
  void OnSharpeningExpanderChanged();
  void OnBtnResetClicked();
  bool OnMouseUp(GdkEventButton *event);
  void OnSliderValueChanging(Gtk::Scale *slider);
  void UpdateSliderValue(Gtk::Scale *slider);
  void OnContrastPresetChanged();
  void OnSharpeningPresetChanged();
  static bool IsRowItemSeparator(const Glib::RefPtr<Gtk::TreeModel> &model,
                                 const Gtk::TreeModel::iterator &iter);

  Gtk::Notebook *adjustmentTabs = nullptr;
  Gtk::ComboBoxText *cbxContrastPreset = nullptr;
  Gtk::ComboBoxText *cbxSharpeningPreset = nullptr;
  Gtk::ComboBox *cbxCropAspect = nullptr;
  Gtk::Scale *sldHighlights = nullptr, *sldLights = nullptr, *sldDarks = nullptr,
             *sldShadows = nullptr;
  Gtk::Scale *sldAmount = nullptr, *sldRadius = nullptr, *sldThreshold = nullptr;
  Gtk::Label *lblHighlightsVal = nullptr, *lblLightsVal = nullptr, *lblDarksVal = nullptr,
             *lblShadowsVal = nullptr, *lblAmountVal = nullptr, *lblRadiusVal = nullptr,
             *lblThresholdVal = nullptr;
  Gtk::Label *lblContrastShowOptions = nullptr, *lblSharpeningShowOptions = nullptr;
  Gtk::Expander *contrastExpander = nullptr, *sharpeningExpander = nullptr;
  Gtk::Button *btnDone = nullptr, *btnReset = nullptr, *btnApplyCrop = nullptr;

protected:
  bool on_delete_event(GdkEventAny *event) override;

private:
  void UpdateContrastCurve();
  void ResetContrast();
  void ResetSharpening();
  void UpdateResetButton();
  void UpdateSharpeningSensitivity();
  // Selects the preset row whose values the sliders hold exactly, or a "Custom" row at 0.
  void MatchPreset(Gtk::ComboBoxText *combo, bool &isCustom,
                   const std::vector<std::vector<double>> &table,
                   const std::vector<Gtk::Scale *> &sliders, sigc::connection &comboSignal);
  // Moves the sliders to a preset row (combo's active row, counted without a "Custom" row).
  void ApplyPreset(Gtk::ComboBoxText *combo, bool &isCustom,
                   const std::vector<std::vector<double>> &table,
                   const std::vector<Gtk::Scale *> &sliders,
                   const std::vector<sigc::connection *> &signals, bool contrast);
  Gtk::Label *ValueLabelOf(Gtk::Scale *slider) const;
  template <class T> T *Fetch(const char *id);

  Glib::RefPtr<Gtk::Builder> builder;
  sigc::connection tabSignal;
  sigc::connection contrastPresetSignal, sharpeningPresetSignal;
  sigc::connection sldHighlightsSignal, sldLightsSignal, sldDarksSignal, sldShadowsSignal,
      sldAmountSignal, sldRadiusSignal, sldThresholdSignal;
  std::vector<uint16_t> contrastCurveLUT;
  float sharpenParams[3] = {0.0f, 1.0f, 4.0f};
  bool isCropped = false;
  bool isContrastCustom = false, isSharpeningCustom = false;
  std::vector<float> ratioVals;
  bool closedEmitted = false;
};

}  // namespace Vantelo
