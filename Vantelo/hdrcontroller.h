// Leads one bracketed set from the choice of its files to the merged HDR photo: the list dialog,
// loading and checking the photos, the merge options, the merge on the generator's worker
// thread behind a progress dialog with Stop, and the hand-over of the result to an image window,
// which then asks for tone mapping. One controller per merge; its dialogs go with it.
//
// The window that receives the result is chosen only when there is a result to hand on (a
// stopped or failed merge opens and counts no window). Whoever starts the merge keeps the
// controller until signal_merge_ended; releasing it earlier stops the merge and closes its
// progress dialog.
#pragma once
#include <sigc++/signal.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VanteloImaging/hdrgenerator.h"

namespace Vantelo {

class DisplayableImageForm;
class LoadBracketedDialog;
class PreprocessingOptionsForm;
class ProgressForm;
class LinuxProgressNotifier;

class HdrController : public std::enable_shared_from_this<HdrController> {
public:
  HdrController();
  // Stops a merge that is still running (waiting for its current step) and frees the dialogs.
  virtual ~HdrController();
  HdrController(const HdrController &) = delete;
  HdrController &operator=(const HdrController &) = delete;

  // Runs the list dialog (empty, or filled with the files of known type) until it is hidden:
  // cancelled, or confirmed through the options dialog, in which case the merge now runs.
  void Init();
  void Init(const std::vector<std::string> &files);

  std::shared_ptr<VanteloImaging::HdrGenerator> GetHdrGenerator() const { return hdrGenerator; }
  // Binds the result's window in advance (otherwise the target chooser is asked).
  void SetImageWindow(DisplayableImageForm *window) { imageWindow = window; }
  // The window the merge was started from: its dialogs and messages belong to it.
  void SetOwnerWindow(Gtk::Window *window) { ownerWindow = window; }
  DisplayableImageForm *GetImageWindow() const { return imageWindow; }
  // Called once, when a result is handed on, for the window that is to show it.
  void SetTargetChooser(std::function<DisplayableImageForm *()> chooser) {
    targetChooser = std::move(chooser);
  }
  // True from the start of a merge until its end has been handled.
  bool IsMerging() const { return merging; }

  // Emitted when a merge has been handed to the image window.
  sigc::signal<void()> signal_hdr_generated;
  // Emitted at every end of a started merge: handed on, stopped or failed.
  sigc::signal<void()> signal_merge_ended;

  // The dialogs of this merge (null before they are built), for the window tests.
  LoadBracketedDialog *GetLoadBracketedDialog() const { return loadBracketed.get(); }
  PreprocessingOptionsForm *GetPreprocessingOptions() const { return preprocessingOptions.get(); }
  ProgressForm *GetProgressForm() const { return progressForm.get(); }

  // The progress dialog's title for an output name: the text after the last '/'.
  static std::string TitleOf(const std::string &outputName);

private:
  struct DialogDeleter {
    template <class T> void operator()(T *dialog) const;
  };
  template <class T> using DialogPtr = std::unique_ptr<T, DialogDeleter>;

  void OnLoadBracketedOk();
  void GenerateHDR();
  void OnGeneratingHDRCanceled();
  void OnGeneratingHDRDone();
  // Copies the options dialog's choices into the generator.
  void ApplyOptions();
  void CloseProgressForm();
  void ShowError(const std::string &text);

  DialogPtr<LoadBracketedDialog> loadBracketed;
  DialogPtr<PreprocessingOptionsForm> preprocessingOptions;
  DialogPtr<ProgressForm> progressForm;
  std::shared_ptr<LinuxProgressNotifier> progressNotifier;
  DisplayableImageForm *imageWindow = nullptr;
  Gtk::Window *ownerWindow = nullptr;
  std::function<DisplayableImageForm *()> targetChooser;
  std::shared_ptr<VanteloImaging::HdrGenerator> hdrGenerator;
  sigc::connection doneConnection;
  bool merging = false;
};

}  // namespace Vantelo
