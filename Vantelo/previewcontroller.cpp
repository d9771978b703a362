/*
 * Runs previews and the full-size render from one state: the current method, its 60 parameters and
 * the zoom level. Sliders, presets and thumbnails write that state and call UpdatePreviewImage,
 * which starts a processor; the completion handler later shows the photo. Both kinds of render
 * share the mapper and the blender, so renderKind tells them apart and a preview request that
 * comes during a run only sets pendingRefresh. The constructor depends on its order: windows,
 * sizes, level zero, first render, then thumbnails. A full-size result leaves by signal; without
 * one the preview comes back.
 */
#include "previewcontroller.h"
#include "VanteloMisc/messagebox.h"

#include "presetswindow.h"
#include "previewwindow.h"
#include "settingswindow.h"
#include "progressform.h"

#include "VanteloControls/widgetlookup.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/dbgprintf.h"
#include "VanteloMisc/posixnumbers.h"

#include "vantelo-core.h"
#include "vantelo-meta.h"

#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vantelo {

using VanteloImaging::PhotoImage;
using VanteloImaging::Preset;
using VanteloImaging::XmpSettings;
using VanteloMisc::AppProperties;

namespace {

// The parameters are compared byte by byte, so 0.0 and -0.0 count as different. That costs at most
// one extra render.
bool SameSettings(const XmpSettings &a, const XmpSettings &b) {
  return a.method == b.method && std::memcmp(a.parameters, b.parameters, sizeof a.parameters) == 0;
}

// Parameters 0 to 2 of the Vavovave Vavidavod decide its mapping stage.
bool SameMapping(const XmpSettings &a, const float *b) {
  // The negated test makes a NaN count as different, so no mapping is reused for it. Values of 0.5
  // and 0.50005 match, while 0.5 and 0.5002 do not.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a.parameters[i] - b[i]) < 1e-4f))
      return false;
  return true;
}

// Gives "b" for "a/b", the whole string when there is no slash, and an empty string after a
// trailing slash.
std::string AfterLastSlash(const std::string &s) {
  const auto at = s.rfind('/');
  return at == std::string::npos ? s : s.substr(at + 1);
}

// A static inside a function is built on first use, so the folder can be set without depending on
// the order in which globals are initialised.
std::string &UserFolderOverride() {
  static std::string folder;
  return folder;
}

}  // namespace

// The override is shared by all controllers. The presets window gets it only in the constructor,
// so it has to be set before a controller is created.
void PreviewController::SetUserFolder(const std::string &folder) { UserFolderOverride() = folder; }

std::string PreviewController::GetUserFolder() {
  return UserFolderOverride().empty() ? AppProperties::GetUserPath() : UserFolderOverride();
}

PreviewController::PreviewController(std::shared_ptr<PhotoImage> photo,
                                     std::shared_ptr<VanteloImaging::HdrGenerator> generator)
    : hdrGenerator(std::move(generator)), originalPhoto(std::move(photo)) {
  if (!originalPhoto || !originalPhoto->HasBuffer())
    throw VanteloException("There is no image to tone-map.");
  builtInPresetsSelected = AppProperties::GetBuiltInPresetsSelected();
  mapper = std::make_shared<VanteloImaging::ToneMapper>();
  // The blender exists only with two or more exposures. Elsewhere a null blender is the test that
  // rules out fusion, method 10.
  const int sources = hdrGenerator ? int(hdrGenerator->GetInputPhotosCount()) : 0;
  if (sources >= 2)
    blender = std::make_shared<VanteloImaging::ExposureFusionProcessor>();

  // Sticky settings: only a method this preview can show right away.
  const std::string sticky = GetUserFolder() + "sticky_settings.xmp";
  // The first read, with -1 and no buffer, asks only for the method; the second fetches the
  // parameters of that method. Both run with C-locale numbers, so the decimal mark does not depend
  // on the user's language.
  currentMethod = VanteloUtils::WithPosixNumbers([&] { return read_xmp(sticky.c_str(), -1, nullptr); });
  const bool valid = currentMethod == 1 || currentMethod == 2 || currentMethod == 3 || currentMethod == 10;
  int read = -1;
  if (valid)
    read = VanteloUtils::WithPosixNumbers([&] { return read_xmp(sticky.c_str(), currentMethod, currentSettings); });
  // Any of these conditions falls back to method 1 with its defaults. A stored method 10, for
  // example, is dropped when a single image is open, since there is no blender to run it.
  if (!valid || read < 0 || !AppProperties::GetUseStickyTmSettings() || (currentMethod == 10 && !blender)) {
    currentMethod = 1;
    Preset::GetMethodDefault(1, 0, currentSettings);
  }
  // Handlers connected below can write currentSettings, so the starting state is kept apart until
  // the first render is requested with it.
  XmpSettings start;
  start.method = currentMethod;
  std::memcpy(start.parameters, currentSettings, sizeof currentSettings);

  presetsForm = std::make_shared<PresetsWindow>();
  if (!UserFolderOverride().empty())
    presetsForm->SetPresetFolders("", UserFolderOverride());
  presetsForm->signal_settings_changed.connect(sigc::mem_fun(*this, &PreviewController::OnThumbnailChanged));
  presetsForm->signal_thumbnails_rendering_changed.connect(
      sigc::mem_fun(*this, &PreviewController::OnThumbnailsRenderingChanged));
  settingsForm = std::make_shared<SettingsWindow>();

  VanteloUtils::get_widget_derived("preview-window", previewForm);
  if (!previewForm)
    throw VanteloException("The preview window cannot be built.");
  previewForm->SetImagesNum(sources > 1 ? sources : 1);
  previewForm->Init();
  previewForm->signal_settings_changed.connect(sigc::mem_fun(*this, &PreviewController::OnSettingsChanged));
  previewForm->signal_preset_changed.connect(sigc::mem_fun(*this, &PreviewController::OnPresetChanged));

  // Has to come before the next lines: the zoom range and the length of the per-level vectors are
  // taken from the level counts as they stand after this call.
  InitPreviewSizes();
  previewForm->SetZoomLevels(zoomInLevels, zoomOutLevels);
  // With 2 zoom-in and 3 zoom-out levels there are 6 entries, and the preview starts at index 2.
  // Entries stay null until a level is first needed.
  const size_t levels = size_t(zoomInLevels + zoomOutLevels + 1);
  basePreviewPhotos.assign(levels, nullptr);
  basePreviewBuffers.assign(levels, nullptr);
  ghostMasks.assign(levels, nullptr);
  currentZoomLevel = zoomInLevels;
  // -1 means that no level is stored. Otherwise the level is read back from the window, so the
  // window's answer counts and not the stored number.
  const int stored = AppProperties::GetPreviewZoomLevel();
  if (stored != -1) {
    previewForm->SetPreviewZoomLevel(stored);
    currentZoomLevel = previewForm->GetPreviewZoomLevel();
  }
  InitPreviewImage();

  previewForm->SetBlockUpdates(true);
  OnSettingsChanged(&start);
  previewForm->SetBlockUpdates(false);

  InitThumbnails();
  previewForm->show();
  previewForm->AddControl("presets-thumbnails-box", presetsForm.get());
  presetsForm->show();
  RefreshPresetsCombo();

  // Connected last, so that restoring the stored zoom level above cannot run
  // OnPreviewZoomLevelChanged, which would store the level again and ask for a render.
  previewForm->signal_zoom_level_changed.connect(sigc::mem_fun(*this, &PreviewController::OnPreviewZoomLevelChanged));
  previewForm->signal_preview_closed.connect(sigc::mem_fun(*this, &PreviewController::OnPreviewClosed));
  previewForm->signal_final_processing.connect(sigc::mem_fun(*this, &PreviewController::OnFinalProcessing));
  previewForm->signal_presets_category_selected.connect(
      sigc::mem_fun(*this, &PreviewController::OnPresetsCategorySelected));
}

PreviewController::~PreviewController() {
  // The flag and the disconnects come first, so that no completion handler works on windows that
  // are being taken down.
  closing = true;
  mapperDone.disconnect();
  blenderDone.disconnect();
  finalProcessorDone.disconnect();
  finalProcessorCancelled.disconnect();
  // The strip's thread and the processors' workers end before anything they read goes.
  if (presetsForm) {
    presetsForm->StopThumbnailsRendering();
    if (previewForm)
      previewForm->RemoveControl("presets-thumbnails-box", presetsForm.get());
  }
  presetsForm.reset();
  // The processors go before the progress dialog, because a running final render may still report
  // to the dialog's notifier.
  mapper.reset();
  blender.reset();
  CloseProgressForm();
  delete previewForm;
  previewForm = nullptr;
}

void PreviewController::CloseProgressForm() {
  if (!progressForm)
    return;
  // The notifier is shared by all processors, so it must stop pointing at this dialog before the
  // dialog is deleted. One that belongs to somebody else is left alone here.
  if (VanteloImaging::PhotoProcessor::GetProgressNotifier() == progressForm->GetProgressNotifier())
    VanteloImaging::PhotoProcessor::SetProgressNotifier(nullptr);
  progressForm->hide();
  // Its own progress handler may be on the stack below this one: it goes once the loop is idle.
  ProgressForm *form = progressForm;
  // Cleared at once, so a second call returns early and the form is deleted a single time. The
  // lambda holds its own copy of the pointer and does not need the controller to be alive.
  progressForm = nullptr;
  Glib::signal_idle().connect_once([form] { delete form; });
}

// ---- sizes and images ----------------------------------------------------------------------

void PreviewController::InitPreviewSizes() {
  previewSizes = PreviewSizes(int(originalPhoto->GetWidth()), int(originalPhoto->GetHeight()),
                              zoomInLevels, zoomOutLevels);
}

void PreviewController::GetBasePreviewSizeForVavovaveVavidavod(int wPreview, int hPreview, int wOrig,
                                                               int hOrig, int &w, int &h) {
  const Size s = VavovaveVavidavodPreviewSize(wPreview, hPreview, wOrig, hOrig);
  w = s.width;
  h = s.height;
}

void PreviewController::GetPresetThumbnailsSize(int inWidth, int inHeight, int &outWidth, int &outHeight) {
  const Size s = PresetThumbnailsSize(inWidth, inHeight);
  outWidth = s.width;
  outHeight = s.height;
}

// Level zero is the source of the other levels and of the thumbnails, so it is built from the
// original once and kept; later calls return at once.
void PreviewController::InitPreviewImage() {
  if (basePreviewPhotos[0])
    return;
  PreviewLevel zero = MakeLevelZero(*originalPhoto, hdrGenerator.get(), previewSizes[0]);
  basePreviewPhotos[0] = zero.photo;
  basePreviewBuffers[0] = zero.exposures;
  ghostMasks[0] = zero.ghostMask;
}

// Makes the current level ready and sets the sizes that UpdatePreviewImage hands to the
// processors, so it must run before those are read. A level is scaled from level zero on its first
// use and reused when the user zooms back to it.
void PreviewController::PrepareLevel() {
  InitPreviewImage();
  const size_t level = size_t(currentZoomLevel);
  const Size size = previewSizes[level];
  if (!basePreviewPhotos[level]) {
    const int spp = hdrGenerator ? int(hdrGenerator->GetSamplesPerPixel()) : 3;
    PreviewLevel l = MakeLevelFromLevelZero({basePreviewPhotos[0], basePreviewBuffers[0], ghostMasks[0]},
                                            previewSizes[0], spp, size);
    basePreviewPhotos[level] = l.photo;
    basePreviewBuffers[level] = l.exposures;
    ghostMasks[level] = l.ghostMask;
  }
  basePreviewW = size.width;
  basePreviewH = size.height;
  // The Vavovave Vavidavod has an input of its own, built from level zero and the original photo
  // instead of the level's photo. Its size still depends on the level, so it is worked out on each
  // call.
  const Size v = VavovaveVavidavodInputSize(size, previewSizes[0], int(originalPhoto->GetWidth()),
                                            int(originalPhoto->GetHeight()));
  basePreviewVavovaveVavidavodW = v.width;
  basePreviewVavovaveVavidavodH = v.height;
  basePreviewInputVavovaveVavidavod =
      MakeVavovaveVavidavodInput(basePreviewInputVavovaveVavidavod, *basePreviewPhotos[0], *originalPhoto, v);
}

// Works from level zero, so InitPreviewImage must have run. The controller keeps the shared
// pointers in its members as well as handing them to the presets window.
void PreviewController::InitThumbnails() {
  ThumbnailInputs t = MakeThumbnailInputs({basePreviewPhotos[0], basePreviewBuffers[0], ghostMasks[0]},
                                          previewSizes[0], hdrGenerator.get());
  imageBuffer = t.imageBuffer;
  thumbnailSourcePhoto = t.sourcePhoto;
  thumbnailImageBuffer = t.exposures;
  fusionThumbImages = t.fusionImages;
  ghostMask = t.ghostMask;
  presetsForm->InitPresetsThumbnails(thumbnailSourcePhoto, fusionThumbImages, thumbnailImageBuffer, ghostMask);
}

// ---- preview renders -----------------------------------------------------------------------

void PreviewController::UpdatePreviewImage() {
  // One render runs at a time, because a second one would reconfigure a processor in use. Three
  // slider moves during a run set the flag three times but lead to at most one further render.
  if (isPreviewUpdating || renderKind != RenderKind::None) {
    pendingRefresh = true;  // rendered with the newest state when the running render ends
    return;
  }
  pendingRefresh = false;
  isPreviewUpdating = true;
  previewForm->SetPreviewUpdating(true);
  try {
    PrepareLevel();
    // The state may change while the render runs, so what it was given is recorded here.
    // OnPreviewDone compares this record with the newest state.
    renderSettings.method = currentMethod;
    std::memcpy(renderSettings.parameters, currentSettings, sizeof currentSettings);
    renderLevel = currentZoomLevel;
    const Size level{basePreviewW, basePreviewH};
    if (currentMethod <= 4) {
      mapper->SetToneMappingMethod(VanteloImaging::EToneMappingMethod(currentMethod));
      mapper->SetProcessingSettings(currentSettings);
      // Only what the mapper last rendered at this size may be reused.
      lastAlreadyMapped = currentMethod == VanteloImaging::TM_VAVOVAVE_VAVIDAVOD &&
                          lastVavovaveLevel == currentZoomLevel &&
                          SameMapping(lastVavovaveRendered, currentSettings);
      // After a finished render, changing only parameter 5 on the same level gives true; changing
      // parameter 1 or the level gives false and the mapping stage runs again.
      mapper->SetVavovaveVavidavodAlreadyMapped(lastAlreadyMapped);
      ConfigurePreviewToneMapping(*mapper, currentMethod, basePreviewPhotos[size_t(currentZoomLevel)],
                                  basePreviewInputVavovaveVavidavod, level,
                                  {basePreviewVavovaveVavidavodW, basePreviewVavovaveVavidavodH});
      // The connection is kept for later previews; connecting again each time would run the
      // completion handler more than once per render.
      if (!mapperDone.connected())
        mapperDone = mapper->sig_done.connect(sigc::mem_fun(*this, &PreviewController::OnPreviewToneMappingDone));
      // The processor may still hold the photo of an earlier run. Remembering that pointer lets
      // OnPreviewDone tell a new photo from an old one. renderKind is set before Start because the
      // completion handler tests it.
      outputBeforeRun = mapper->GetOutputPhoto();
      renderKind = RenderKind::Preview;
      ++previewRenderCount;
      mapper->Start();
    } else {
      if (!blender || !hdrGenerator)
        throw VanteloException("Exposure fusion needs two or more photos.");
      blender->SetExposureFusionMethod(VanteloImaging::FusionAdjust);
      blender->SetProcessingSettings(currentSettings);
      blender->SetInputPhotos(hdrGenerator->GetInputPhotos());
      blender->SetIsPreview(true);
      blender->SetWidth(level.width);
      blender->SetHeight(level.height);
      blender->SetBitsPerSample(8);
      // The exposures are already in memory at this level's size, so the blender is told not to
      // load the photos itself. Size, buffer and ghost mask must all belong to the same level.
      blender->SetImagesBuffer(basePreviewBuffers[size_t(currentZoomLevel)]);
      blender->SetLoadImages(false);
      blender->SetBitsPerSampleOut(8);
      blender->SetGhostMask(ghostMasks[size_t(currentZoomLevel)]);
      blender->SetGhostRemovalEnabled(hdrGenerator->IsGhostRemovalEnabled());
      blender->SetGhostRemovalDetectionStrength(hdrGenerator->GetGhostRemovalDetectionStrength());
      if (!blenderDone.connected())
        blenderDone = blender->sig_done.connect(sigc::mem_fun(*this, &PreviewController::OnPreviewFusingDone));
      outputBeforeRun = blender->GetOutputPhoto();
      renderKind = RenderKind::Preview;
      ++previewRenderCount;
      blender->Start();
    }
  } catch (const std::exception &e) {
    dbgprintf("Error in PreviewController::UpdatePreviewImage: %s\n", e.what());
    // If the setup throws, no completion will follow to reset the state. Without these lines every
    // later request would only be marked as pending.
    renderKind = RenderKind::None;
    isPreviewUpdating = false;
    previewForm->SetPreviewUpdating(false);
    ShowError(e.what());
  }
}

void PreviewController::OnPreviewToneMappingDone() { OnPreviewDone(*mapper); }

void PreviewController::OnPreviewFusingDone() { OnPreviewDone(*blender); }

void PreviewController::HoldRenders(bool hold) {
  holdRenders = hold;
  // Releasing replays the kept completion once. The pointer is cleared first because OnPreviewDone
  // can start the next render.
  if (!hold && heldDone) {
    VanteloImaging::PhotoProcessor *p = heldDone;
    heldDone = nullptr;
    OnPreviewDone(*p);
  }
}

void PreviewController::OnPreviewDone(VanteloImaging::PhotoProcessor &done) {
  if (renderKind != RenderKind::Preview || closing)
    return;  // a final render's completion is OnFinalProcessingDone's
  if (holdRenders) {
    heldDone = &done;
    return;
  }
  // Reset before anything else, so that UpdatePreviewImage at the end starts a render instead of
  // marking the request as pending again.
  renderKind = RenderKind::None;
  isPreviewUpdating = false;
  previewForm->SetPreviewUpdating(false);
  if (done.Failed()) {
    ShowError(done.GetFailureMessage());
  } else if (done.GetOutputPhoto() && done.GetOutputPhoto() != outputBeforeRun) {
    shownPreview = done.GetOutputPhoto();
    shownSettings = renderSettings;
    previewForm->SetPreviewImage(shownPreview);
    // Recorded only when a new photo came out, so a failed run does not count as a mapping to
    // reuse.
    if (renderSettings.method == VanteloImaging::TM_VAVOVAVE_VAVIDAVOD) {
      lastVavovaveRendered = renderSettings;
      lastVavovaveLevel = renderLevel;
    }
  }
  if (pendingRefresh) {
    pendingRefresh = false;
    XmpSettings now;
    now.method = currentMethod;
    std::memcpy(now.parameters, currentSettings, sizeof currentSettings);
    // A change taken back during the run needs no new render: a parameter moved from 1 to 2 and
    // back to 1 leaves both records and the level equal.
    if (!SameSettings(now, renderSettings) || renderLevel != currentZoomLevel)
      UpdatePreviewImage();
  }
}

void PreviewController::ShowError(const std::string &message) {
  Gtk::MessageDialog dialog("Error", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  dialog.set_secondary_text(message);
  VanteloUtils::RunMessage(dialog, previewForm);
}

// ---- settings and presets ------------------------------------------------------------------

void PreviewController::OnSettingsChanged(XmpSettings *settings) {
  if (!settings)
    return;
  XmpSettings s = *settings;  // the panel's own record may be refreshed below
  previewForm->UpdateSliders(&s);
  previewForm->SetProcessingMethod(s.method);
  // The window has already been given the code as it came. For the render each code above 9
  // becomes 10, so 12 reaches the window as 12 but is rendered as 10.
  if (s.method > 9) {
    s.method = 10;
  } else if (s.method == VanteloImaging::TM_VAVOVAVE_VAVIDAVOD) {
    previousVavovaveVavidavodSettings = s;
  }
  currentMethod = s.method;
  std::memcpy(currentSettings, s.parameters, sizeof currentSettings);
  UpdatePreviewImage();
}

void PreviewController::OnThumbnailChanged(Preset *preset) {
  if (!preset)
    return;
  // Works on a copy, because Applicable may rewrite the method, for example from 12 to 10, and the
  // preset has to stay as it was. A preset this image cannot use, such as a fusion one for a
  // single photo, leaves the preview untouched.
  XmpSettings s = *preset->GetSettings();
  if (!Applicable(s))
    return;
  previewForm->SetPreset(preset);
  previewForm->UpdateSliders(&s);
  previewForm->SetBlockUpdates(true);
  previewForm->SetProcessingMethod(s.method);
  if (s.method == VanteloImaging::TM_VAVOVAVE_VAVIDAVOD)
    previousVavovaveVavidavodSettings = s;
  currentMethod = s.method;
  std::memcpy(currentSettings, s.parameters, sizeof currentSettings);
  previewForm->SetBlockUpdates(false);
  UpdatePreviewImage();
}

// The signal is connected before the preview window is built, so previewForm can still be null
// here.
void PreviewController::OnThumbnailsRenderingChanged(bool done) {
  if (previewForm)
    previewForm->SetThumbnailsTabsEnability(done);
}

// Changes the record as well as testing it: with a blender, 10 to 15 all become 10. Refused are 5
// to 9, anything below 1, such as the -1 of a failed read, and fusion codes without a blender; a
// refused record is left unchanged.
bool PreviewController::Applicable(XmpSettings &record) const {
  if (record.method >= 1 && record.method <= 4)
    return true;
  if (record.method >= 10 && record.method <= 15 && blender) {
    record.method = 10;
    return true;
  }
  return false;
}

// Takes the record by value because Applicable may rewrite its method. A record that cannot be
// used is dropped with no message and no render; otherwise OnSettingsChanged updates the window
// and asks for the preview.
void PreviewController::ApplyRecord(XmpSettings record) {
  if (!Applicable(record))
    return;
  currentMethod = record.method;
  std::memcpy(currentSettings, record.parameters, sizeof currentSettings);
  previewForm->SetBlockUpdates(true);
  OnSettingsChanged(&record);
  previewForm->SetBlockUpdates(false);
}

// The parameters are read only after a positive method was found. If that second read fails the
// method becomes -1, which Applicable refuses, so half-read parameters are not applied.
XmpSettings PreviewController::ReadSettingsFile(const std::string &path) {
  XmpSettings r;
  VanteloUtils::WithPosixNumbers([&] {
    r.method = read_xmp(path.c_str(), -1, nullptr);
    if (r.method > 0 && read_xmp(path.c_str(), r.method, r.parameters) < 0)
      r.method = -1;
    return 0;
  });
  return r;
}

void PreviewController::OnPresetChanged(int index, std::string name) {
  // Index 0 saves and index 1 opens; other entries act by their name. A name such as "-3" means
  // method 3 with its default parameters, and a name without the leading minus is the path of a
  // settings file.
  if (index == 0) {
    SavePreset();
  } else if (index == 1) {
    OpenPreset();
  } else if (!name.empty()) {
    XmpSettings r;
    if (name[0] == '-') {
      r.method = std::atoi(name.c_str() + 1);
      Preset::GetMethodDefault(r.method, 0, r.parameters);
    } else {
      r = ReadSettingsFile(name);
    }
    ApplyRecord(r);
  }
}

void PreviewController::SavePreset() {
  const std::string folder = GetUserFolder() + "custom_presets/";
  // The folder is made on first use. mkdir creates only the last part of a path, so the user
  // folder itself must exist already.
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    mkdir(folder.c_str(), 0775);
  Gtk::FileChooserDialog dialog(*previewForm, "Save", Gtk::FILE_CHOOSER_ACTION_SAVE);
  dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("_Save", Gtk::RESPONSE_OK);
  auto filter = Gtk::FileFilter::create();
  filter->set_name("XMP");
  filter->add_pattern("*.[Xx][Mm][Pp]");
  dialog.add_filter(filter);
  dialog.set_filter(filter);
  dialog.set_do_overwrite_confirmation(true);
  dialog.set_current_folder(folder);
  dialog.set_current_name("preset.xmp");
  const int response = dialog.run();
  dialog.hide();
  if (response == Gtk::RESPONSE_OK) {
    const std::string file = dialog.get_filename();
    VanteloUtils::WithPosixNumbers([&] { return write_xmp(file.c_str(), currentMethod, currentSettings); });
  }
  // Runs after Cancel too, so that the combo does not stay on its save entry.
  previewForm->SetPresetIndex(-1, true);
  presetsForm->RefreshCustomPresets();
  // The visible list is rebuilt only when the custom category is selected, since a new file cannot
  // change the built-in presets.
  if (!builtInPresetsSelected) {
    presetsForm->ShowPresets(false);
    RefreshPresetsCombo();
  }
}

void PreviewController::OpenPreset() {
  Gtk::FileChooserDialog dialog(*previewForm, "Open", Gtk::FILE_CHOOSER_ACTION_OPEN);
  dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("_Open", Gtk::RESPONSE_OK);
  auto filter = Gtk::FileFilter::create();
  filter->set_name("XMP");
  filter->add_pattern("*.[Xx][Mm][Pp]");
  dialog.add_filter(filter);
  dialog.set_filter(filter);
  dialog.set_select_multiple(true);
  const std::string last = AppProperties::GetLastOpenDirectory();
  if (!last.empty())
    dialog.set_current_folder(last);
  const int response = dialog.run();
  dialog.hide();
  previewForm->SetPresetIndex(-1, true);
  if (response == Gtk::RESPONSE_OK) {
    const auto files = dialog.get_filenames();
    if (!files.empty())
      ApplyRecord(ReadSettingsFile(files.front()));
  }
}

void PreviewController::RefreshPresetsCombo() {
  previewForm->SetPresetsList(presetsForm->GetPresets(builtInPresetsSelected));
}

// The choice is stored, so the next controller starts with the same category. Strip and combo
// switch together and keep listing the same presets.
void PreviewController::OnPresetsCategorySelected(bool builtIn) {
  AppProperties::SetBuiltInPresetsSelected(builtIn);
  builtInPresetsSelected = builtIn;
  presetsForm->ShowPresets(builtIn);
  RefreshPresetsCombo();
}

void PreviewController::OnPreviewZoomLevelChanged(int level) {
  // The level later indexes previewSizes and the per-level vectors without a further check, so a
  // value out of range is dropped here, neither stored nor rendered.
  if (level < 0 || level >= int(previewSizes.size()))
    return;
  currentZoomLevel = level;
  AppProperties::SetPreviewZoomLevel(level);
  UpdatePreviewImage();
}

void PreviewController::OnPreviewClosed() { signal_preview_closed.emit(); }

// ---- final render --------------------------------------------------------------------------

void PreviewController::OnFinalProcessing() {
  // A click during a running render is dropped, not queued: the full-size run would otherwise
  // reconfigure a processor in use.
  if (isPreviewUpdating || renderKind != RenderKind::None)
    return;
  presetsForm->StopThumbnailsRendering();
  // The settings are written on each final render, whether or not the sticky option is on; the
  // option is tested when the constructor reads them back.
  const std::string sticky = GetUserFolder() + "sticky_settings.xmp";
  VanteloUtils::WithPosixNumbers([&] { return write_xmp(sticky.c_str(), currentMethod, currentSettings); });

  if (currentMethod <= 4) {
    processor = mapper.get();
    mapper->SetToneMappingMethod(VanteloImaging::EToneMappingMethod(currentMethod));
    mapper->SetProcessingSettings(currentSettings);
    // The mapper still carries the setup of the last preview. The full-size run sets its own flags
    // and input, and it cannot reuse a mapping made at preview size.
    mapper->SetVavovaveVavidavodAlreadyMapped(false);
    mapper->SetDownsampleSize(0, 0);
    // The merge result is used if the generator has one, otherwise the photo the controller was
    // opened with.
    mapper->SetInputPhotos({hdrGenerator && hdrGenerator->GetOutputPhoto() ? hdrGenerator->GetOutputPhoto()
                                                                           : originalPhoto});
    mapper->SetIsPreview(false);
  } else {
    processor = blender.get();
    blender->SetExposureFusionMethod(VanteloImaging::FusionAdjust);
    blender->SetProcessingSettings(currentSettings);
    blender->SetInputPhotos(hdrGenerator->GetInputPhotos());
    blender->SetIsPreview(false);
    // The generator's own mask and exposures replace the scaled ones that the last preview left in
    // the blender.
    blender->SetGhostMask(hdrGenerator->GetGhostMask());
    blender->SetImagesBuffer(hdrGenerator->GetImagesBuffer());
  }
  processor->SetBitsPerSampleOut(16);
  outputBeforeRun = processor->GetOutputPhoto();
  // Connected for this run alone and cut again on completion. A preview connection may still be
  // live on the same processor, but its handler sees the Final kind and returns. The kind must
  // therefore be set before Start.
  finalProcessorDone = processor->sig_done.connect(sigc::mem_fun(*this, &PreviewController::OnFinalProcessingDone));
  renderKind = RenderKind::Final;
  // The Vavovave Vavidavod's last mapping is replaced by the full-size one.
  lastVavovaveLevel = -1;

  previewForm->hide();
  VanteloUtils::get_widget_derived("progress-dialog", progressForm);
  // Without the dialog the render still runs, only with no progress display and no stop button.
  if (progressForm) {
    const std::string title = hdrGenerator
                                  ? hdrGenerator->GetOutputFileName(AppProperties::GetConcatenateSourceFilenames(), true)
                                  : originalPhoto->GetFileNameShortNoExtension();
    progressForm->set_title(AfterLastSlash(title));
    finalProcessorCancelled = progressForm->signal_stop_button_clicked.connect(
        sigc::mem_fun(*this, &PreviewController::OnFinalProcessingCancelled));
    VanteloImaging::PhotoProcessor::SetProgressNotifier(progressForm->GetProgressNotifier());
    progressForm->show();
  }
  processor->Start();
}

// Only asks the processor to stop. The state is cleaned up in OnFinalProcessingDone, which finds
// the run cancelled.
void PreviewController::OnFinalProcessingCancelled() {
  if (processor && renderKind == RenderKind::Final)
    processor->Stop();
}

// Needs renderKind back at None, or the refresh would only be marked as pending. present() also
// brings back the window that OnFinalProcessing hid.
void PreviewController::ReturnToPreview() {
  UpdatePreviewImage();
  // The final render stopped the strip: it ends complete again.
  presetsForm->ResumeThumbnailsRendering();
  previewForm->present();
}

void PreviewController::OnFinalProcessingDone() {
  if (renderKind != RenderKind::Final || closing)
    return;
  renderKind = RenderKind::None;
  finalProcessorDone.disconnect();
  finalProcessorCancelled.disconnect();
  CloseProgressForm();
  VanteloImaging::PhotoProcessor::SetProgressNotifier(nullptr);
  VanteloImaging::PhotoProcessor *done = processor;
  // Cleared before the branches below, so a late stop request finds no processor to act on.
  processor = nullptr;
  // Stopping is the user's choice, so no error is shown. Reset comes first because ReturnToPreview
  // starts the next render.
  if (done->Cancelled()) {
    done->Reset();
    ReturnToPreview();
    return;
  }
  // Only a full-size 16-bit photo of this very run is a result.
  const auto result = done->GetOutputPhoto();
  // The pointer test rules out a photo left from before the run, the depth test an 8-bit preview,
  // and the size test a reduced image: for an original of 6000 by 4000, an output of 1500 by 1000
  // is refused.
  const bool fresh = !done->Failed() && result && result != outputBeforeRun && result->HasBuffer() &&
                     result->GetBitsPerSample() == 16 && result->GetWidth() == originalPhoto->GetWidth() &&
                     result->GetHeight() == originalPhoto->GetHeight();
  if (!fresh) {
    ShowError(done->Failed() ? done->GetFailureMessage() : "The image could not be rendered.");
    ReturnToPreview();
    return;
  }
  const auto format = originalPhoto->GetImageFormat();
  // Changes the channel order in place, before the signal, so receivers get the final order.
  // Fusion results, originals without exactly 3 samples per pixel, and Raw or Hdr originals are
  // passed on as they are.
  if (currentMethod != 10 && originalPhoto->GetSamplesPerPixel() == 3 && format != VanteloImaging::Raw &&
      format != VanteloImaging::Hdr)
    bgr2rgb(int(result->GetWidth()), int(result->GetHeight()), int(result->GetRowStride()), 3, 16,
            result->GetImageBuffer()->data());
  // The preview window stays hidden and the strip stays stopped; what follows is up to the
  // receiver of the signal.
  signal_preview_finished.emit(result);
}

}  // namespace Vantelo
