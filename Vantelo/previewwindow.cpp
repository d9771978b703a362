/*
 * Drives the preview window: it shows the images and settings handed to it and reports the user's
 * choices as signals, doing no tone mapping itself. A method number (1, 2, 3, 4 or 10) links a
 * radio button, a settings panel and that panel's connection, so the switches on it have to agree.
 * Where a value set from code must not come back as a user's choice, the matching connection is
 * blocked around the change.
 */
#include "previewwindow.h"

#include "VanteloControls/widgetlookup.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>

#include <algorithm>

namespace Vantelo {

using namespace VanteloControls;
using VanteloImaging::Preset;
using VanteloImaging::XmpSettings;

PreviewWindow::PreviewWindow(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &b)
    : Gtk::Window(cobject), builder(b) {
  layoutMain = GetLayoutWidget<Gtk::Box>(builder, "layout-main");
  settingsBox = GetLayoutWidget<Gtk::Box>(builder, "settings-box");
  presetsBox = GetLayoutWidget<Gtk::Box>(builder, "presets-box");
  previewBox = GetLayoutWidget<Gtk::Box>(builder, "preview-box");
  zoomControls = GetLayoutWidget<Gtk::Grid>(builder, "zoom-controls");
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Label, lblRefreshing);
  // Shown exactly while a render is on its way, whoever shows all the window's children.
  lblRefreshing->set_no_show_all(true);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Button, btnZoomIn);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Button, btnZoomOut);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::Button, btnProcess);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnExposureFusion);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnDozevevUrudiruz);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnVavovaveVavidavod);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnVeduVeduvivodu);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnReviRuzavivu);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::ComboBoxText, cmbPresets);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnPresetsBuiltIn);
  VANTELO_LAYOUT_WIDGET(builder, Gtk::RadioButton, rbnPresetsCustom);
  try {
    set_icon_from_file(VanteloUtils::GetDataPath() + "icon.png");
  } catch (const Glib::Error &) {
    // Without the icon the window manager shows its own.
  }

  btnZoomIn->signal_clicked().connect(sigc::mem_fun(*this, &PreviewWindow::OnZoomInButtonClicked));
  btnZoomOut->signal_clicked().connect(sigc::mem_fun(*this, &PreviewWindow::OnZoomOutButtonClicked));
  btnProcess->signal_clicked().connect(sigc::mem_fun(*this, &PreviewWindow::OnProcessButtonClicked));
  for (Gtk::RadioButton *r : {rbnExposureFusion, rbnDozevevUrudiruz, rbnVavovaveVavidavod,
                              rbnVeduVeduvivodu, rbnReviRuzavivu})
    r->signal_toggled().connect(sigc::mem_fun(*this, &PreviewWindow::OnProcessingMethodChanged));

  // Every panel is loaded once and kept (one extra reference each) while another is shown.
  Gtk::Box *control = FindBox("settings-control");
  deSettingsControl = LoadSettingsPanel<DozevevUrudiruzSettings>("dozevev-urudiruz-settings", *control);
  tcSettingsControl = LoadSettingsPanel<VeduVeduvivoduSettings>("vedu-veduvivodu-settings", *control);
  coSettingsControl = LoadSettingsPanel<VavovaveVavidavodSettings>("vavovave-vavidavod-settings", *control);
  tbSettingsControl = LoadSettingsPanel<ReviRuzavivuSettings>("revi-ruzavivu-settings", *control);
  efSettingsControl = LoadSettingsPanel<ExposureFusionSettings>("exposure-fusion-settings", *control);
  auto slot = sigc::mem_fun(*this, &PreviewWindow::OnSettingsChanged);
  deSettingsSignal = deSettingsControl->signal_settings_changed.connect(slot);
  tcSettingsSignal = tcSettingsControl->signal_settings_changed.connect(slot);
  coSettingsSignal = coSettingsControl->signal_settings_changed.connect(slot);
  tbSettingsSignal = tbSettingsControl->signal_settings_changed.connect(slot);
  efSettingsSignal = efSettingsControl->signal_settings_changed.connect(slot);
  // The extra reference must come before the removal: the box drops its own, and a panel with no
  // other would be destroyed. Panel 1 stays in the box as the first one shown.
  for (int m : {2, 3, 4, 10}) {
    GetSettingsControl(m)->reference();
    RemoveControl("settings-control", GetSettingsControl(m));
  }
  deSettingsControl->reference();

  presetComboSignal = cmbPresets->signal_changed().connect(sigc::mem_fun(*this, &PreviewWindow::OnPresetComboChanged));
  // Only the built-in button is connected: choosing the custom one turns it off, so either choice
  // gives one signal.
  builtInTabSignal = rbnPresetsBuiltIn->signal_toggled().connect(
      sigc::mem_fun(*this, &PreviewWindow::OnPresetsCategoryToggled));
  SetPreviewUpdating(false);
}

PreviewWindow::~PreviewWindow() {
  // The extra references of the five panels: the one shown goes with its box, the others now.
  for (int m : {1, 2, 3, 4, 10})
    if (ProcessingSettingsControl *p = GetSettingsControl(m))
      p->unreference();
}

void PreviewWindow::Init() {
  // Restoring the stored tab is not a choice of the user, so the toggle is kept from emitting
  // signal_presets_category_selected.
  builtInTabSignal.block();
  if (VanteloMisc::AppProperties::GetBuiltInPresetsSelected())
    rbnPresetsBuiltIn->set_active(true);
  else
    rbnPresetsCustom->set_active(true);
  builtInTabSignal.unblock();
  SetPresetIndex(-1, true);
}

void PreviewWindow::SetImagesNum(int n) {
  imagesNumber = n;
  if (n == 1)
    rbnExposureFusion->set_sensitive(false);
}

// Goes through the radio button, so a real change runs OnProcessingMethodChanged, which swaps the
// panels. If the button is already active, or the number is unknown, nothing happens.
void PreviewWindow::SetProcessingMethod(int method) {
  switch (method) {
  case 1: rbnDozevevUrudiruz->set_active(true); break;
  case 2: rbnVeduVeduvivodu->set_active(true); break;
  case 3: rbnVavovaveVavidavod->set_active(true); break;
  case 4: rbnReviRuzavivu->set_active(true); break;
  case 10: rbnExposureFusion->set_active(true); break;
  default: break;
  }
}

ProcessingSettingsControl *PreviewWindow::GetSettingsControl(int method) const {
  switch (method) {
  case 1: return deSettingsControl;
  case 2: return tcSettingsControl;
  case 3: return coSettingsControl;
  case 4: return tbSettingsControl;
  case 10: return efSettingsControl;
  default: return nullptr;
  }
}

// Method 1 is the answer when no other button is on, so the result is a number GetSettingsControl
// knows and OnProcessingMethodChanged can use without a null check.
int PreviewWindow::GetShownMethod() const {
  if (rbnVeduVeduvivodu->get_active()) return 2;
  if (rbnVavovaveVavidavod->get_active()) return 3;
  if (rbnReviRuzavivu->get_active()) return 4;
  if (rbnExposureFusion->get_active()) return 10;
  return 1;
}

// Fills the panel of the settings' own method, which need not be the one shown. Without the block,
// moving its sliders could come back through OnSettingsChanged as a new change.
void PreviewWindow::UpdateSliders(XmpSettings *settings) {
  if (!settings)
    return;
  sigc::connection *c = nullptr;
  switch (settings->method) {
  case 1: c = &deSettingsSignal; break;
  case 2: c = &tcSettingsSignal; break;
  case 3: c = &coSettingsSignal; break;
  case 4: c = &tbSettingsSignal; break;
  case 10: c = &efSettingsSignal; break;
  default: return;
  }
  c->block();
  GetSettingsControl(settings->method)->SetSettings(settings);
  c->unblock();
}

// Levels run from 0, the largest, to zoomIn + zoomOut, starting at the base size: 4 in and 3 out
// give levels 0 to 7 and a start at 4. Unlike SetPreviewZoomLevel, this emits no signal.
void PreviewWindow::SetZoomLevels(int zoomIn, int zoomOut) {
  zoomInLevels = zoomIn;
  zoomOutLevels = zoomOut;
  currentZoomLevel = zoomIn;
  UpdateZoomButtons(updating);
}

void PreviewWindow::SetPreviewZoomLevel(int level) {
  if (level < 0 || level > zoomInLevels + zoomOutLevels)
    return;
  currentZoomLevel = level;
  UpdateZoomButtons(updating);
  signal_zoom_level_changed.emit(level);
}

void PreviewWindow::UpdateZoomButtons(bool busy) {
  btnZoomIn->set_sensitive(!busy && currentZoomLevel > 0);
  btnZoomOut->set_sensitive(!busy && currentZoomLevel < zoomInLevels + zoomOutLevels);
}

void PreviewWindow::SetPreviewUpdating(bool u) {
  // Kept in a member so that a zoom change during a render does not switch the buttons back on.
  updating = u;
  lblRefreshing->set_visible(u);
  UpdateZoomButtons(u);
  btnProcess->set_sensitive(!u);
}

void PreviewWindow::OnZoomInButtonClicked() {
  if (currentZoomLevel <= 0)
    return;
  // Zooming in lowers the level, since level 0 is the largest. It is stored before the signal, so
  // a handler calling back into the window meets the new level.
  --currentZoomLevel;
  UpdateZoomButtons(updating);
  signal_zoom_level_changed.emit(currentZoomLevel);
}

void PreviewWindow::OnZoomOutButtonClicked() {
  if (currentZoomLevel >= zoomInLevels + zoomOutLevels)
    return;
  ++currentZoomLevel;
  UpdateZoomButtons(updating);
  signal_zoom_level_changed.emit(currentZoomLevel);
}

void PreviewWindow::OnProcessButtonClicked() { signal_final_processing.emit(); }

// A change of method toggles two buttons, one going off and one coming on, so this runs twice. The
// first call swaps the panels; the second finds the chosen panel in the box and stops, which keeps
// the settings from being emitted twice.
void PreviewWindow::OnProcessingMethodChanged() {
  const int method = GetShownMethod();
  ProcessingSettingsControl *chosen = GetSettingsControl(method);
  if (chosen->get_parent())
    return;  // the toggle of the button that went off
  for (int m : {1, 2, 3, 4, 10})
    if (m != method)
      RemoveControl("settings-control", GetSettingsControl(m));
  AddControl("settings-control", chosen);
  // show_all_children in SetPreviewImage reaches just the panel in the box at that time, so one
  // brought in later is shown here.
  chosen->show();
  // While blockUpdates is set, choosing exposure fusion changes the panel but emits no settings;
  // the other methods emit regardless.
  if (method == 10 && blockUpdates)
    return;
  signal_settings_changed.emit(chosen->GetCurrentSettings());
}

void PreviewWindow::OnSettingsChanged(XmpSettings *settings) { signal_settings_changed.emit(settings); }

Gtk::Box *PreviewWindow::FindBox(const std::string &boxId) const {
  Gtk::Box *box = nullptr;
  // get_widget logs a critical message for an unknown name, so the plain lookup comes first and a
  // missing box is a quiet null.
  if (gtk_builder_get_object(builder->gobj(), boxId.c_str()))
    builder->get_widget(boxId, box);
  return box;
}

void PreviewWindow::AddControl(const std::string &boxId, Gtk::Widget *widget) {
  if (Gtk::Box *box = FindBox(boxId))
    box->pack_start(*widget, Gtk::PACK_EXPAND_WIDGET, 0);
}

void PreviewWindow::RemoveControl(const std::string &boxId, Gtk::Widget *widget) {
  Gtk::Box *box = FindBox(boxId);
  // The parent test lets callers pass a panel that is not in the box, which GTK would warn about.
  // The box's reference goes with the removal; the panel survives by the one taken in the
  // constructor.
  if (box && widget->get_parent() == box)
    box->remove(*widget);
}

void PreviewWindow::SetPreviewImage(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  if (!photo)
    return;
  if (!displayableImageControl) {
    displayableImageControl = std::make_shared<ScrollableDisplayableImageControl>();
    displayableImageControl->set_halign(Gtk::ALIGN_CENTER);
    displayableImageControl->set_valign(Gtk::ALIGN_CENTER);
    AddControl("preview-image-box", displayableImageControl.get());
  }
  displayableImageControl->SetPhoto(photo);
  // Shows what has not been shown yet; widgets whose visibility a panel or this window decides
  // (the lighting mode's two boxes, the refreshing notice) keep it through every render.
  show_all_children(true);
  SetPreviewUpdating(updating);

  // The room the screen leaves for the image beside the panels.
  int areaWidth = 1920, areaHeight = 1080;
  if (auto display = Gdk::Display::get_default())
    if (auto monitor = display->get_monitor(0)) {
      Gdk::Rectangle area;
      monitor->get_workarea(area);
      areaWidth = area.get_width();
      areaHeight = area.get_height();
    }
  const int titleBar = std::max(0, get_height() - layoutMain->get_height());
  const int reduceWidth = layoutMain->get_margin_start() + settingsBox->get_width() +
                          2 * layoutMain->get_spacing() + presetsBox->get_width() +
                          layoutMain->get_margin_end();
  const int reduceHeight = layoutMain->get_margin_top() + zoomControls->get_height() +
                           previewBox->get_spacing() + layoutMain->get_margin_bottom() + 2 * titleBar;
  // The image gets its own size or the room left, whichever is smaller, and at least 1: in a work
  // area 1920 wide with 700 taken by the panels, an image 1600 wide gets 1220.
  const int w = std::max(1, std::min(int(photo->GetWidth()), areaWidth - reduceWidth));
  const int h = std::max(1, std::min(int(photo->GetHeight()), areaHeight - reduceHeight));
  displayableImageControl->SetZoomFactor(1.0f, 0, 0);
  displayableImageControl->set_size_request(w, h);
  // A window that cannot be resized takes the size its content asks for, so it follows the size
  // request from one zoom level to the next.
  set_resizable(false);
}

// The name a preset is reported under: an absolute path as it is, a relative one placed under the
// data folder, and without a path a minus and the method, as in "-3".
std::string PreviewWindow::PresetEntryName(const Preset &preset) {
  const std::string &path = preset.GetPath();
  if (path.empty())
    return "-" + std::to_string(preset.GetMethod());
  return path[0] == '/' ? path : VanteloUtils::GetDataPath() + path;
}

// Row i + 2 of the combo is comboPresets[i], after the two fixed rows; SetPreset and
// OnPresetComboChanged count on the same offset. Clearing and refilling could emit the changed
// signal, hence the block.
void PreviewWindow::SetPresetsList(const std::vector<Preset> &presets) {
  presetComboSignal.block();
  comboPresets = presets;
  cmbPresets->remove_all();
  cmbPresets->append("Save Preset…");
  cmbPresets->append("Open Preset…");
  for (const Preset &p : presets)
    cmbPresets->append(p.GetDisplayName());
  cmbPresets->set_active(-1);
  presetComboSignal.unblock();
}

int PreviewWindow::GetPresetIndex() const { return cmbPresets->get_active_row_number(); }

void PreviewWindow::SetPresetIndex(int index, bool silent) {
  if (silent)
    presetComboSignal.block();
  cmbPresets->set_active(index);
  if (silent)
    presetComboSignal.unblock();
}

void PreviewWindow::SetPreset(Preset *preset) {
  if (!preset)
    return;
  // Name and path must both match. The search runs to the end, so the last of several equal
  // entries is chosen; without a match the index stays -1 and the selection is cleared.
  int index = -1;
  for (size_t i = 0; i < comboPresets.size(); ++i)
    if (comboPresets[i].GetDisplayName() == preset->GetDisplayName() &&
        comboPresets[i].GetPath() == preset->GetPath())
      index = int(i) + 2;
  SetPresetIndex(index, true);
}

void PreviewWindow::OnPresetComboChanged() {
  const int index = cmbPresets->get_active_row_number();
  if (index < 0)
    return;
  std::string name;
  // Row 4 stands for comboPresets[2] and is reported by its entry name; rows 0 and 1 are reported
  // by their text.
  if (index >= 2 && size_t(index - 2) < comboPresets.size())
    name = PresetEntryName(comboPresets[size_t(index - 2)]);
  else if (index < 2)
    name = cmbPresets->get_active_text();
  signal_preset_changed.emit(index, name);
}

void PreviewWindow::OnPresetsCategoryToggled() {
  signal_presets_category_selected.emit(rbnPresetsBuiltIn->get_active());
}

void PreviewWindow::SetThumbnailsTabsEnability(bool enabled) {
  rbnPresetsBuiltIn->set_sensitive(enabled);
  rbnPresetsCustom->set_sensitive(enabled);
}

bool PreviewWindow::on_delete_event(GdkEventAny *) {
  // The window closes by hiding: its controller, released by the owner, deletes it.
  hide();
  // Emitted last, as a handler may lead to the window's release; no member is used after it.
  signal_preview_closed.emit();
  return true;
}

}  // namespace Vantelo
