#include "processphotocontroller.h"

#include "displayableimageform.h"
#include "finishingtouchcontroller.h"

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
  ProcessPhotoController *target = this;
  if (DisplayableImageForm::OpenedImagesCount != 0)
    target = new ProcessPhotoController;  // lives as long as the process, like its window
  try {
    target->ShowImageWindow();
    target->ImageWindowOpenFile(path);
  } catch (const std::exception &e) {
    // No window could be built: say so over the window that asked.
    ReportOpenFailure(path, e.what());
  } catch (const Glib::Error &e) {
    ReportOpenFailure(path, e.what());
  }
  ++DisplayableImageForm::OpenedImagesCount;
}

bool ProcessPhotoController::ImageWindowOpenFile(const std::string &path) {
  if (!window)
    throw std::runtime_error("no image window to open " + path + " in");
  // Until the tone-mapping preview exists, RAW and Radiance photos stay laid out in their
  // window like any other photo; then they go on to tone mapping at once.
  return window->OpenImage(path);
}

void ProcessPhotoController::ReportOpenFailure(const std::string &path, const std::string &reason) {
  const std::string name = Glib::filename_display_name(path);
  Gtk::MessageDialog dialog("Cannot open " + name, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  if (window && window->get_visible())
    dialog.set_transient_for(*window);
  dialog.set_secondary_text(reason);
  dialog.run();
  dialog.hide();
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
    Gtk::MessageDialog question(*window, "Noise reduction", false, Gtk::MESSAGE_QUESTION,
                                Gtk::BUTTONS_YES_NO, true);
    question.set_secondary_text(VanteloMisc::LocalText::GetTextReduceNoiseBeforeToneMapping());
    const int answer = question.run();
    question.hide();
    if (answer == Gtk::RESPONSE_YES)
      photo->ReduceNoise(100);
  }
  // The tone-mapping preview takes over here once it exists.
}

void ProcessPhotoController::OnPreviewClosed() {
  if (window)
    window->show();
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
    error.run();
    error.hide();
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
    if (signal_show_preview.empty()) {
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
