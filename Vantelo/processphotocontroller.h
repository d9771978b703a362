// The controller of one image window: it opens photos into the window and leads the shown photo
// towards tone mapping. The first controller belongs to main and the main window; each further
// photo gets a window and a controller of its own, which live as long as the process.
#pragma once
#include "VanteloImaging/photoimage.h"

#include <memory>
#include <string>

namespace Vantelo {

class DisplayableImageForm;

class ProcessPhotoController {
public:
  ProcessPhotoController();
  virtual ~ProcessPhotoController();

  // Builds the window when there is none, then presents it. Raises std::runtime_error (or the
  // toolkit's error) when the layout cannot provide the window.
  void ShowImageWindow();
  void CreateImageWindow();
  void SetImageWindow(DisplayableImageForm *form) { window = form; }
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

private:
  // A modal message dialog: the file cannot be opened, and why (here: no window for it).
  void ReportOpenFailure(const std::string &path, const std::string &reason);

  DisplayableImageForm *window = nullptr;
};

}  // namespace Vantelo
