// The tone-mapping road of the GUI: opens the preview window for an HDR merge result (with the
// generator that still holds the aligned exposures) or for a single opened image, re-renders a
// downsampled preview on a worker thread after every committed change, applies and saves presets,
// and renders the full-size 16-bit result behind a progress dialog, handed on through
// signal_preview_finished.
#pragma once
#include "previewimages.h"

#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"
#include "VanteloImaging/tonemapper.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantelo {

class PreviewWindow;
class PresetsWindow;
class SettingsWindow;
class ProgressForm;

class PreviewController {
public:
  PreviewController(std::shared_ptr<VanteloImaging::PhotoImage> photo,
                    std::shared_ptr<VanteloImaging::HdrGenerator> hdrGenerator);
  // Stops and joins the renders and the thumbnail thread, then deletes the windows.
  ~PreviewController();
  PreviewController(const PreviewController &) = delete;
  PreviewController &operator=(const PreviewController &) = delete;

  int GetCurrentMethod() const { return currentMethod; }
  float *GetCurrentSettings() { return currentSettings; }
  std::shared_ptr<VanteloImaging::HdrGenerator> GetHdrGenerator() const { return hdrGenerator; }
  std::shared_ptr<VanteloImaging::PhotoImage> GetOriginalPhoto() const { return originalPhoto; }

  sigc::signal<void> signal_preview_closed;
  sigc::signal<void, std::shared_ptr<VanteloImaging::PhotoImage>> signal_preview_finished;

  // The per-user folder of the sticky settings and custom presets (with its trailing slash);
  // empty: the program's own. Tests point it at a scratch folder.
  static void SetUserFolder(const std::string &folder);
  static std::string GetUserFolder();

  // What tests and the benchmark look at.
  PreviewWindow *GetPreviewWindow() const { return previewForm; }
  PresetsWindow *GetPresetsWindow() const { return presetsForm.get(); }
  ProgressForm *GetProgressForm() const { return progressForm; }
  bool IsPreviewUpdating() const { return isPreviewUpdating; }
  bool IsFinalProcessing() const { return renderKind == RenderKind::Final; }
  int GetCurrentZoomLevel() const { return currentZoomLevel; }
  const std::vector<Size> &GetPreviewSizes() const { return previewSizes; }
  // The method and settings of the preview shown last, and how many preview renders started.
  const VanteloImaging::XmpSettings &GetShownSettings() const { return shownSettings; }
  int GetPreviewRenderCount() const { return previewRenderCount; }
  // The already-mapped flag the last Vavovave Vavidavod preview was given.
  bool GetLastAlreadyMapped() const { return lastAlreadyMapped; }
  // Holds the completion of preview renders on the main loop until released, so that a test
  // can act while a render counts as running.
  void HoldRenders(bool hold);
  // The preview the window shows now.
  std::shared_ptr<VanteloImaging::PhotoImage> GetShownPreview() const { return shownPreview; }

private:
  enum class RenderKind { None, Preview, Final };

  void OnSettingsChanged(VanteloImaging::XmpSettings *settings);
  void OnPresetChanged(int index, std::string name);
  void OnPresetsCategorySelected(bool builtIn);
  void OnPreviewZoomLevelChanged(int level);
  void OnPreviewClosed();
  void OnFinalProcessing();
  void OnThumbnailChanged(VanteloImaging::Preset *preset);
  void OnThumbnailsRenderingChanged(bool done);
  void OnPreviewToneMappingDone();
  void OnPreviewFusingDone();
  void OnFinalProcessingDone();
  void OnFinalProcessingCancelled();

  void UpdatePreviewImage();
  void InitPreviewSizes();
  void GetBasePreviewSizeForVavovaveVavidavod(int wPreview, int hPreview, int wOrig, int hOrig, int &w, int &h);
  void GetPresetThumbnailsSize(int inWidth, int inHeight, int &outWidth, int &outHeight);
  void InitPreviewImage();
  void PrepareLevel();
  void InitThumbnails();

  // The method and parameters a record may be applied with (fusion codes as 10), or false.
  bool Applicable(VanteloImaging::XmpSettings &record) const;
  void ApplyRecord(VanteloImaging::XmpSettings record);
  // Reads a settings file (method, then its parameters) with C-locale numbers.
  static VanteloImaging::XmpSettings ReadSettingsFile(const std::string &path);
  void SavePreset();
  void OpenPreset();
  void OnPreviewDone(VanteloImaging::PhotoProcessor &processor);
  // Back to the preview after a final render that gave no result.
  void ReturnToPreview();
  void ShowError(const std::string &message);
  void RefreshPresetsCombo();
  void CloseProgressForm();

  bool isPreviewUpdating = false;
  int zoomInLevels = 0, zoomOutLevels = 0;
  int currentZoomLevel = 0;
  int currentMethod = 1;
  int basePreviewVavovaveVavidavodW = 0, basePreviewVavovaveVavidavodH = 0;
  int basePreviewW = 0, basePreviewH = 0;
  bool builtInPresetsSelected = true;
  float currentSettings[60] = {};
  std::vector<Size> previewSizes;
  std::shared_ptr<VanteloImaging::ToneMapper> mapper;
  std::shared_ptr<VanteloImaging::ExposureFusionProcessor> blender;
  VanteloImaging::PhotoProcessor *processor = nullptr;
  std::shared_ptr<VanteloImaging::HdrGenerator> hdrGenerator;
  VanteloImaging::XmpSettings previousVavovaveVavidavodSettings;
  std::shared_ptr<PresetsWindow> presetsForm;
  std::shared_ptr<SettingsWindow> settingsForm;
  PreviewWindow *previewForm = nullptr;
  ProgressForm *progressForm = nullptr;
  sigc::connection mapperDone, blenderDone, finalProcessorDone, finalProcessorCancelled;
  std::shared_ptr<VanteloImaging::PhotoImage> originalPhoto;
  std::vector<PhotoPtr> basePreviewPhotos;
  std::vector<BytesPtr> basePreviewBuffers;
  std::vector<BytesPtr> ghostMasks;
  std::vector<PhotoPtr> fusionThumbImages;
  PhotoPtr basePreviewInputVavovaveVavidavod;
  BytesPtr imageBuffer;
  PhotoPtr thumbnailSourcePhoto;
  BytesPtr ghostMask;
  BytesPtr thumbnailImageBuffer;

  // A render runs and of which kind; the done handlers act only on their own kind, so a final
  // result never reaches the preview and a preview never counts as the final result.
  RenderKind renderKind = RenderKind::None;
  // A request that came while a render ran: rendered when that one ends, with the newest state.
  bool pendingRefresh = false;
  // What the running (or last) preview render was given.
  VanteloImaging::XmpSettings renderSettings;
  int renderLevel = -1;
  // The last Vavovave Vavidavod preview rendered, and on which level (-1: none that counts).
  VanteloImaging::XmpSettings lastVavovaveRendered;
  int lastVavovaveLevel = -1;
  bool lastAlreadyMapped = false;
  VanteloImaging::XmpSettings shownSettings;
  std::shared_ptr<VanteloImaging::PhotoImage> shownPreview;
  // The output photo the processor held before the running render started.
  std::shared_ptr<VanteloImaging::PhotoImage> outputBeforeRun;
  int previewRenderCount = 0;
  bool holdRenders = false;
  VanteloImaging::PhotoProcessor *heldDone = nullptr;
  bool closing = false;
};

}  // namespace Vantelo
