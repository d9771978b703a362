#include "processphotocontroller.h"

#include "displayableimageform.h"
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
  previewClosed.disconnect();
  previewFinished.disconnect();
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
  // The generator of a merge comes with the window's HDR controller once merges reach image
  // windows; an opened photo has none.
  std::shared_ptr<VanteloImaging::HdrGenerator> generator;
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
  if (window && window->get_visible())
    dialog.set_transient_for(*window);
  dialog.set_secondary_text(reason);
  dialog.run();
  dialog.hide();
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

void ProcessPhotoController::OnPreviewFinished(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  finalPhoto = std::move(photo);
  // Until results can be saved, the preview comes back, so the user can render again or close.
  if (previewController && previewController->GetPreviewWindow())
    previewController->GetPreviewWindow()->present();
}

void ProcessPhotoController::OnFinishingTouchPreviewUpdated(
    std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  if (!window)
    return;
  window->SetPhoto(photo, false);
  window->show();
}

}  // namespace Vantelo
