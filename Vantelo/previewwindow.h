// The tone-mapping preview window: the method choice with its settings panel and the preset
// combo-box, the presets strip's tabs and box, the preview in a scrollable view, zoom buttons,
// Process and the refreshing notice. It shows what its controller gives it and announces the
// user's actions through signals; it holds no processing logic.
#pragma once
#include "VanteloControls/dozevevurudiruzsettings.h"
#include "VanteloControls/exposurefusionsettings.h"
#include "VanteloControls/reviruzavivusettings.h"
#include "VanteloControls/scrollabledisplayableimagecontrol.h"
#include "VanteloControls/vavovavevavidavodsettings.h"
#include "VanteloControls/veduveduvivodusettings.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"

#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantelo {

class PreviewWindow : public Gtk::Window {
public:
  PreviewWindow(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~PreviewWindow() override;

  // Once, after the constructor and SetImagesNum: the presets category from the settings.
  void Init();
  void SetImagesNum(int n);
  // Activates the choice of method 1, 2, 3, 4 or 10; other codes do nothing.
  void SetProcessingMethod(int method);
  // The panel of the record's method takes its values without announcing them.
  void UpdateSliders(VanteloImaging::XmpSettings *settings);
  void SetZoomLevels(int zoomIn, int zoomOut);
  // Ignored outside 0 .. zoomIn + zoomOut; otherwise sets the level and announces it.
  void SetPreviewZoomLevel(int level);
  int GetPreviewZoomLevel() const { return currentZoomLevel; }
  void SetBlockUpdates(bool block) { blockUpdates = block; }
  // Refreshing notice shown, zoom and Process insensitive while a preview renders.
  void SetPreviewUpdating(bool updating);
  void SetPreviewImage(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  void AddControl(const std::string &boxId, Gtk::Widget *widget);
  void RemoveControl(const std::string &boxId, Gtk::Widget *widget);

  // The preset combo-box: "Save Preset…", "Open Preset…", then the presets of the category
  // shown. An entry's name is "-" and the method code for a method's defaults, else the path
  // of its settings file.
  void SetPresetsList(const std::vector<VanteloImaging::Preset> &presets);
  static std::string PresetEntryName(const VanteloImaging::Preset &preset);
  int GetPresetIndex() const;
  // Selects index (-1: nothing); with silent, nothing is announced.
  void SetPresetIndex(int index, bool silent);
  // Shows a preset chosen elsewhere (a thumbnail) in the combo-box, without announcing it.
  void SetPreset(VanteloImaging::Preset *preset);
  // The category tabs are usable only while no thumbnails render.
  void SetThumbnailsTabsEnability(bool enabled);

  // For tests and the controller's owner.
  VanteloControls::ScrollableDisplayableImageControl *GetImageControl() const {
    return displayableImageControl.get();
  }
  VanteloControls::ProcessingSettingsControl *GetSettingsControl(int method) const;
  int GetShownMethod() const;

  sigc::signal<void, int> signal_zoom_level_changed;
  sigc::signal<void> signal_preview_closed;
  sigc::signal<void> signal_final_processing;
  sigc::signal<void, VanteloImaging::XmpSettings *> signal_settings_changed;
  sigc::signal<void, int, std::string> signal_preset_changed;
  sigc::signal<void, bool> signal_presets_category_selected;

protected:
  bool on_delete_event(GdkEventAny *event) override;

private:
  void OnZoomInButtonClicked();
  void OnZoomOutButtonClicked();
  void OnProcessButtonClicked();
  void OnProcessingMethodChanged();
  void OnSettingsChanged(VanteloImaging::XmpSettings *settings);
  void OnPresetComboChanged();
  void OnPresetsCategoryToggled();
  void UpdateZoomButtons(bool updating);
  Gtk::Box *FindBox(const std::string &boxId) const;

  sigc::connection deSettingsSignal, tcSettingsSignal, coSettingsSignal, efSettingsSignal, tbSettingsSignal;
  std::shared_ptr<VanteloControls::ScrollableDisplayableImageControl> displayableImageControl;
  Glib::RefPtr<Gtk::Builder> builder;
  Gtk::Box *layoutMain = nullptr, *settingsBox = nullptr, *presetsBox = nullptr, *previewBox = nullptr;
  Gtk::Grid *zoomControls = nullptr;
  Gtk::Label *lblRefreshing = nullptr;
  Gtk::Button *btnZoomIn = nullptr, *btnZoomOut = nullptr, *btnProcess = nullptr;
  Gtk::RadioButton *rbnExposureFusion = nullptr, *rbnDozevevUrudiruz = nullptr,
                   *rbnVavovaveVavidavod = nullptr, *rbnVeduVeduvivodu = nullptr,
                   *rbnReviRuzavivu = nullptr;
  VanteloControls::DozevevUrudiruzSettings *deSettingsControl = nullptr;
  VanteloControls::VeduVeduvivoduSettings *tcSettingsControl = nullptr;
  VanteloControls::VavovaveVavidavodSettings *coSettingsControl = nullptr;
  VanteloControls::ExposureFusionSettings *efSettingsControl = nullptr;
  VanteloControls::ReviRuzavivuSettings *tbSettingsControl = nullptr;
  Gtk::ComboBoxText *cmbPresets = nullptr;
  Gtk::RadioButton *rbnPresetsBuiltIn = nullptr, *rbnPresetsCustom = nullptr;
  sigc::connection presetComboSignal, builtInTabSignal;
  std::vector<VanteloImaging::Preset> comboPresets;
  int currentZoomLevel = 0, zoomInLevels = 0, zoomOutLevels = 0;
  int imagesNumber = 1;
  bool blockUpdates = false;
  bool updating = false;
};

}  // namespace Vantelo
