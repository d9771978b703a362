// The controller of one image window: it opens photos into the window and leads the shown photo
// towards tone mapping. The first controller belongs to main and the main window; each further
// photo gets a window and a controller of its own, which live as long as the process.
#pragma once
#include "saveimageform.h"
#include "savestep.h"

#include "VanteloImaging/photoimage.h"

#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantelo {

class DisplayableImageForm;
class FinishingTouchController;

class ProcessPhotoController {
public:
  ProcessPhotoController();
  virtual ~ProcessPhotoController();

  // Builds the window when there is none, then presents it. Raises std::runtime_error (or the
  // toolkit's error) when the layout cannot provide the window.
  void ShowImageWindow();
  void CreateImageWindow();
  void SetImageWindow(DisplayableImageForm *form);
  DisplayableImageForm *GetImageWindow() const { return window; }

  // The window's request to open a file (Open, or a drop). From the empty main window the file
  // opens there; otherwise in a new window with a new controller. The count of windows in use
  // rises whatever the outcome.
  void OnCreateInstanceRequested(std::string path);
  // Opens path in this controller's window; the window reports a file it cannot open.
  bool ImageWindowOpenFile(const std::string &path);

  // The window asked for tone mapping. For an opened (not merged) JPEG or TIFF photo, when the
  // setting "reduce-noise-ldr" is on, asks first whether to reduce its noise.
  void OnToneMappingRequested();
  // The tone-mapping preview was closed: the window is shown again.
  void OnPreviewClosed();
  // A finishing-touch result to show in the window, without moving it.
  void OnFinishingTouchPreviewUpdated(std::shared_ptr<VanteloImaging::PhotoImage> photo);

  // The preview's full-size result: the finishing touch when "show-finishing-touch" is on,
  // otherwise straight to the save.
  void OnPreviewFinished(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  void OnFinishingTouchFinished(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  // Saves the result through this controller's Save dialog. After a save the window is closed
  // and the preview released; Cancel brings the preview back (the window gets back the photo
  // that was tone-mapped). True when a file was written.
  bool SaveFinalImage(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  // The window's photo is being closed: a finishing touch in progress ends without a result.
  void OnImageWindowClosing();

  // What the save takes from the preview: the merge, the source photo, the method and its
  // settings. OnPreviewFinished fills it from the preview; without one it is set here.
  void SetSaveSource(SaveSource source) { saveSource = std::move(source); }
  const SaveSource &GetSaveSource() const { return saveSource; }
  FinishingTouchController *GetFinishingTouchController() const {
    return finishingTouchController.get();
  }
  SaveImageForm &GetSaveDialog() { return saveFileDialog; }
  // Called after a save once the window is closed, or after Cancel, when the preview is to be
  // released or shown again (the preview controller connects here until it owns the road).
  sigc::signal<void> signal_release_preview;
  sigc::signal<void> signal_show_preview;

private:
  void ConnectWindow();
  // Ends the mouse connections of the finishing touch to the window.
  void DisconnectFinishingTouch();
  // The preview is released from an idle handler, never inside one of its own signals.
  void ReleasePreviewLater();

  // A modal message dialog: the file cannot be opened, and why (here: no window for it).
  void ReportOpenFailure(const std::string &path, const std::string &reason);

  DisplayableImageForm *window = nullptr;
  sigc::connection closingConnection;
  sigc::connection releaseIdle;
  std::shared_ptr<FinishingTouchController> finishingTouchController;
  std::vector<sigc::connection> finishingTouchConnections;
  // The window's photo when the result arrived (the one that was tone-mapped): finishing
  // previews replace it, a cancelled save puts it back.
  std::shared_ptr<VanteloImaging::PhotoImage> toneMappedPhoto;
  SaveSource saveSource;
  SaveImageForm saveFileDialog;
};

}  // namespace Vantelo
