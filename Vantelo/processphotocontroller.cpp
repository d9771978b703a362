#include "processphotocontroller.h"

#include "displayableimageform.h"

#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include <glibmm/convert.h>
#include <glibmm/miscutils.h>
#include <gtkmm/messagedialog.h>

#include <stdexcept>

namespace Vantelo {

ProcessPhotoController::ProcessPhotoController() = default;

ProcessPhotoController::~ProcessPhotoController() = default;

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

}  // namespace Vantelo
