#include "processphotocontroller.h"
#include "VanteloMisc/messagebox.h"

#include "displayableimageform.h"
#include "hdrcontroller.h"
#include "finishingtouchcontroller.h"
#include "previewcontroller.h"
#include "previewwindow.h"

#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include <glibmm/convert.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/messagedialog.h>

#include <stdexcept>

namespace Vantelo {

ProcessPhotoController::ProcessPhotoController() = default;

ProcessPhotoController::~ProcessPhotoController() {
  DisconnectFinishingTouch();
  closingConnection.disconnect();
  releaseIdle.disconnect();
  previewClosed.disconnect();
  previewFinished.disconnect();
}

void ProcessPhotoController::SetImageWindow(DisplayableImageForm *form) {
  window = form;
  ConnectWindow();
}

void ProcessPhotoController::ConnectWindow() {
  closingConnection.disconnect();
  if (window)
    closingConnection = window->signal_closing.connect(
        sigc::mem_fun(*this, &ProcessPhotoController::OnImageWindowClosing));
}

void ProcessPhotoController::ShowImageWindow() {
  CreateImageWindow();
  if (!window)
    throw std::runtime_error("the layout displayable-image-dialog gives no image window");
  window->present();
}

void ProcessPhotoController::CreateImageWindow() {
  if (window)
    return;
  VanteloUtils::get_widget_derived("displayable-image-dialog", window);
  if (!window)
    return;
  window->signal_file_open_requested.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnCreateInstanceRequested));
  window->signal_tonemapping_requested.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnToneMappingRequested));
  ConnectWindow();
}

void ProcessPhotoController::OnCreateInstanceRequested(std::string path) {
  const bool fresh = DisplayableImageForm::OpenedImagesCount != 0;
  // A further photo gets a window and controller of its own, which live as long as the
  // process; unless the file cannot be opened: then neither is kept, nothing is shown and the
  // count of windows in use stays as it was.
  std::unique_ptr<ProcessPhotoController> made(fresh ? new ProcessPhotoController : nullptr);
  ProcessPhotoController *target = fresh ? made.get() : this;
  bool failed = false;
  try {
    target->CreateImageWindow();
    if (!target->window)
      throw std::runtime_error("the layout displayable-image-dialog gives no image window");
    // A new window is shown once its photo is in; the message of a failure comes over the
    // window that asked.
    target->window->SetFailureOwner(window);
    if (!fresh)
      target->window->present();
    target->ImageWindowOpenFile(path);
    failed = target->window->LastOpenFailed();
  } catch (const std::exception &e) {
    // No window could be built: say so over the window that asked.
    ReportOpenFailure(path, e.what());
    failed = true;
  } catch (const Glib::Error &e) {
    ReportOpenFailure(path, e.what());
    failed = true;
  }
  if (failed) {
    if (made) {
      DisplayableImageForm *built = made->window;
      made.reset();
      if (built) {
        built->hide();
        delete built;
      }
    }
    return;
  }
  if (fresh && target->window && !target->window->get_visible() && !target->previewController)
    target->window->present();
  made.release();
  ++DisplayableImageForm::OpenedImagesCount;
}

bool ProcessPhotoController::ImageWindowOpenFile(const std::string &path) {
  if (!window)
    throw std::runtime_error("no image window to open " + path + " in");
  if (!window->OpenImage(path))
    return false;
  // RAW and Radiance photos go straight on to the tone-mapping preview.
  const auto kind = VanteloImaging::PhotoImage::GetProbableFileFormat(path);
  if (kind == VanteloImaging::Raw || kind == VanteloImaging::Hdr)
    OnToneMappingRequested();
  return true;
}

void ProcessPhotoController::ReportOpenFailure(const std::string &path, const std::string &reason) {
  const std::string name = Glib::filename_display_name(path);
  Gtk::MessageDialog dialog("Cannot open " + name, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  dialog.set_secondary_text(reason);
  VanteloUtils::RunMessage(dialog, window);
}

void ProcessPhotoController::OnToneMappingRequested() {
  if (!window)
    return;
  auto photo = window->GetPhoto();
  if (!photo)
    return;
  const auto format = photo->GetImageFormat();
  const bool opened = !window->GetHdrController();
  if (opened && (format == VanteloImaging::Jpeg || format == VanteloImaging::Tiff) &&
      VanteloMisc::AppProperties::GetReduceNoiseLdr()) {
    Gtk::MessageDialog question("Noise reduction", false, Gtk::MESSAGE_QUESTION,
                                Gtk::BUTTONS_YES_NO, true);
    question.set_secondary_text(VanteloMisc::LocalText::GetTextReduceNoiseBeforeToneMapping());
    const int answer = VanteloUtils::RunMessage(question, window);
    if (answer == Gtk::RESPONSE_YES)
      photo->ReduceNoise(100);
  }
  // A merged photo comes with its merge (the sources, for fusion and for the saved metadata);
  // an opened photo has none.
  std::shared_ptr<VanteloImaging::HdrGenerator> generator;
  if (const auto hdr = window->GetHdrController())
    generator = hdr->GetHdrGenerator();
  std::shared_ptr<PreviewController> preview;
  try {
    preview = std::make_shared<PreviewController>(photo, generator);
  } catch (const std::exception &e) {
    ReportToneMappingFailure(e.what());
    return;
  } catch (const Glib::Error &e) {
    ReportToneMappingFailure(e.what());
    return;
  }
  ReleasePreview();
  previewController = preview;
  previewClosed = preview->signal_preview_closed.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnPreviewClosed));
  previewFinished = preview->signal_preview_finished.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnPreviewFinished));
  window->hide();
}

void ProcessPhotoController::ReportToneMappingFailure(const std::string &reason) {
  Gtk::MessageDialog dialog("Cannot open the tone-mapping preview", false, Gtk::MESSAGE_ERROR,
                            Gtk::BUTTONS_OK, true);
  dialog.set_secondary_text(reason);
  VanteloUtils::RunMessage(dialog, window);
}

void ProcessPhotoController::ReleasePreview() {
  previewClosed.disconnect();
  previewFinished.disconnect();
  if (!previewController)
    return;
  // The preview may be inside one of its own handlers: it goes once the loop is idle.
  std::shared_ptr<PreviewController> held = std::move(previewController);
  Glib::signal_idle().connect_once([held]() mutable { held.reset(); });
}

void ProcessPhotoController::OnPreviewClosed() {
  if (window)
    window->show();
  ReleasePreview();
}

void ProcessPhotoController::OnFinishingTouchPreviewUpdated(
    std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  if (!window)
    return;
  window->SetPhoto(photo, false);
  window->show();
}

void ProcessPhotoController::DisconnectFinishingTouch() {
  for (auto &c : finishingTouchConnections)
    c.disconnect();
  finishingTouchConnections.clear();
}

void ProcessPhotoController::OnPreviewFinished(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  if (!photo)
    return;
  finalPhoto = photo;
  // What the save writes beside the pixels: the sources' metadata and the settings rendered.
  if (previewController) {
    SaveSource source;
    source.generator = previewController->GetHdrGenerator();
    source.sourcePhoto = previewController->GetOriginalPhoto();
    source.method = previewController->GetCurrentMethod();
    if (const float *settings = previewController->GetCurrentSettings())
      source.settings.assign(settings, settings + 60);
    saveSource = std::move(source);
  }
  if (window && !toneMappedPhoto)
    toneMappedPhoto = window->GetPhoto();
  if (!VanteloMisc::AppProperties::GetShowFinishingTouch() || !window) {
    SaveFinalImage(photo);
    return;
  }
  // A new run replaces the earlier one, whose window connections end with it.
  DisconnectFinishingTouch();
  finishingTouchController = std::make_shared<FinishingTouchController>(photo, window);
  FinishingTouchController &ft = *finishingTouchController;
  finishingTouchConnections.push_back(ft.signal_finishingtouch_finished.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnFinishingTouchFinished)));
  finishingTouchConnections.push_back(ft.signal_finishingtouch_preview_updated.connect(
      sigc::mem_fun(*this, &ProcessPhotoController::OnFinishingTouchPreviewUpdated)));
  try {
    ft.Init();
  } catch (const std::exception &e) {
    // The step could not start (no memory for the working copy, no layout): the result is
    // saved as it is rather than lost.
    DisconnectFinishingTouch();
    Gtk::MessageDialog error("The finishing touch cannot start", false, Gtk::MESSAGE_ERROR,
                             Gtk::BUTTONS_OK, true);
    error.set_secondary_text(e.what());
    VanteloUtils::RunMessage(error, window);
    SaveFinalImage(photo);
    return;
  }
  finishingTouchConnections.push_back(
      window->signal_mouse_moved.connect(sigc::mem_fun(ft, &FinishingTouchController::OnImageMouseMoved)));
  finishingTouchConnections.push_back(
      window->signal_mouse_down.connect(sigc::mem_fun(ft, &FinishingTouchController::OnImageMouseDown)));
  finishingTouchConnections.push_back(
      window->signal_mouse_up.connect(sigc::mem_fun(ft, &FinishingTouchController::OnImageMouseUp)));
}

void ProcessPhotoController::OnFinishingTouchFinished(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  // The run is over: the window's mouse events no longer reach it.
  DisconnectFinishingTouch();
  SaveFinalImage(photo);
}

bool ProcessPhotoController::SaveFinalImage(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  std::string saved;
  const bool written = SaveWithDialog(saveFileDialog, nullptr, photo, saveSource, &saved);
  if (!written) {
    // Back to the preview: the window shows the photo that was tone-mapped again (finishing
    // previews replaced it) and the preview window comes back.
    if (window && toneMappedPhoto && window->GetImageControl() && window->GetPhoto() != toneMappedPhoto)
      window->SetPhoto(toneMappedPhoto, false);
    PreviewWindow *preview = previewController ? previewController->GetPreviewWindow() : nullptr;
    if (preview) {
      if (window)
        window->hide();
      preview->present();
      signal_show_preview.emit();
    } else if (signal_show_preview.empty()) {
      // No preview window to return to: the photo's window is what the user gets back.
      if (window)
        window->present();
    } else {
      if (window)
        window->hide();
      signal_show_preview.emit();
    }
    return false;
  }
  toneMappedPhoto.reset();
  if (window) {
    window->Close();
    if (DisplayableImageForm::OpenedImagesCount == 0)
      ShowImageWindow();
  }
  // The save may run inside a handler of the preview (its result signal): it is released once
  // that handler has returned.
  ReleasePreviewLater();
  return true;
}

void ProcessPhotoController::ReleasePreviewLater() {
  if (releaseIdle.connected())
    return;
  releaseIdle = Glib::signal_idle().connect([this] {
    ReleasePreview();
    signal_release_preview.emit();
    return false;
  });
}

void ProcessPhotoController::OnImageWindowClosing() {
  // Closing the photo ends a finishing touch in progress first: nothing is saved, and no later
  // Done can close the window a second time.
  if (finishingTouchController && finishingTouchController->Abandon()) {
    DisconnectFinishingTouch();
    toneMappedPhoto.reset();
    ReleasePreviewLater();
  }
}

}  // namespace Vantelo
