#include "hdrcontroller.h"
#include "VanteloMisc/messagebox.h"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include "Vantelo/displayableimageform.h"
#include "Vantelo/load_bracketed_dialog.h"
#include "Vantelo/preprocessingoptionsform.h"
#include "Vantelo/progressform.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"

using VanteloImaging::HdrGenerator;
using VanteloImaging::PhotoImage;
using VanteloImaging::PhotoProcessor;

namespace Vantelo {

template <class T> void HdrController::DialogDeleter::operator()(T *dialog) const {
  if (dialog) {
    dialog->hide();
    delete dialog;
  }
}

HdrController::HdrController() = default;

HdrController::~HdrController() {
  doneConnection.disconnect();
  if (hdrGenerator && merging)
    hdrGenerator->Stop();
  CloseProgressForm();
  // The generator's own destructor waits for the stopped run; a photo controller that took it
  // keeps it alive instead.
  hdrGenerator.reset();
}

std::string HdrController::TitleOf(const std::string &outputName) {
  const std::string::size_type slash = outputName.rfind('/');
  return slash == std::string::npos ? outputName : outputName.substr(slash + 1);
}

void HdrController::Init() { Init({}); }

void HdrController::Init(const std::vector<std::string> &files) {
  LoadBracketedDialog *dialog = nullptr;
  VanteloUtils::get_widget_derived("load-bracketed-dialog", dialog);
  loadBracketed.reset(dialog);
  if (!loadBracketed)
    return;
  loadBracketed->signal_ok.connect(sigc::mem_fun(*this, &HdrController::OnLoadBracketedOk));
  VanteloUtils::PlaceOver(*loadBracketed, ownerWindow);
  for (const std::string &path : files)
    if (PhotoImage::GetProbableFileFormat(path) != VanteloImaging::Unknown)
      loadBracketed->add_path_to_list(path);
  // Keeps this controller alive through the nested loops even if its holder lets go.
  std::shared_ptr<HdrController> self = weak_from_this().lock();
  loadBracketed->run();
  loadBracketed->hide();
}

void HdrController::OnLoadBracketedOk() {
  hdrGenerator = std::make_shared<HdrGenerator>();
  doneConnection.disconnect();
  doneConnection =
      hdrGenerator->sig_done.connect(sigc::mem_fun(*this, &HdrController::OnGeneratingHDRDone));
  const std::vector<std::string> files = loadBracketed->GetFileNames();
  if (files.size() < 2)
    return;
  try {
    hdrGenerator->LoadInputPhotos(files);
  } catch (const std::exception &e) {
    // A file that cannot be read: said over the list, which stays for the user to change.
    ShowError(e.what());
    return;
  }
  if (!hdrGenerator->CheckPhotosIntegrity())
    return;
  loadBracketed->hide();

  PreprocessingOptionsForm *options = nullptr;
  VanteloUtils::get_widget_derived("preprocessing-dialog", options);
  preprocessingOptions.reset(options);
  if (!preprocessingOptions)
    return;
  preprocessingOptions->SetSourceImagesRaw(hdrGenerator->GetInputPhoto(0)->GetImageFormat() ==
                                           VanteloImaging::Raw);
  preprocessingOptions->signal_ok.connect(sigc::mem_fun(*this, &HdrController::GenerateHDR));
  VanteloUtils::PlaceOver(*preprocessingOptions, ownerWindow);
  preprocessingOptions->run();
  preprocessingOptions->hide();
}

void HdrController::ApplyOptions() {
  PreprocessingOptionsForm &o = *preprocessingOptions;
  HdrGenerator &g = *hdrGenerator;
  g.SetReduceChromaticAberrationsEnabled(o.GetReduceChromaticAberrations());
  if (o.GetAlignImages()) {
    g.SetAlignmentEnabled(true);
    VanteloImaging::EAlignmentType type = VanteloImaging::AlignmentRotation;
    if (o.GetAlignByShifts()) {
      type = VanteloImaging::AlignmentTranslation;
    } else if (o.GetPerspectiveCorrection()) {
      type = VanteloImaging::AlignmentRotationPerspective;
      g.SetMaxShiftPerspective(o.GetMaximumShift());
    }
    g.SetAlignmentType(type);
    g.SetCropImagesEnabled(o.GetCropAlignedImages());
  } else {
    g.SetAlignmentEnabled(false);
  }
  g.SetGhostRemovalEnabled(o.GetDeghost());
  if (o.GetDeghost())
    g.SetGhostRemovalDetectionStrength(o.GetGhostingDetectionStrength());
  if (o.GetReduceNoise()) {
    g.SetNoiseReductionType(o.GetNoiseReductionType());
    g.SetNoiseReductionStrength(static_cast<unsigned>(o.GetNoiseReductionStrength()));
  } else {
    g.SetNoiseReductionType(VanteloImaging::NoiseReductionNone);
  }
  g.SetColorTemperature(o.GetColorTemperature());
  g.SetColorSpace(o.GetColorSpace());
}

void HdrController::GenerateHDR() {
  ProgressForm *form = nullptr;
  VanteloUtils::get_widget_derived("progress-dialog", form);
  progressForm.reset(form);
  const bool concatenate =
      VanteloMisc::AppProperties::IsOpen() && VanteloMisc::AppProperties::GetConcatenateSourceFilenames();
  if (progressForm) {
    progressForm->set_title(TitleOf(hdrGenerator->GetOutputFileName(concatenate, true)));
    progressForm->signal_stop_button_clicked.connect(
        sigc::mem_fun(*this, &HdrController::OnGeneratingHDRCanceled));
    progressNotifier = progressForm->GetProgressNotifier();
    PhotoProcessor::SetProgressNotifier(progressNotifier);
    progressForm->show();
  }
  ApplyOptions();
  merging = true;
  hdrGenerator->Start();
}

void HdrController::OnGeneratingHDRCanceled() {
  if (hdrGenerator)
    hdrGenerator->Stop();
}

void HdrController::CloseProgressForm() {
  // The slot may still name this merge's notifier: later runs must not report into a dialog
  // that is gone.
  if (progressNotifier && PhotoProcessor::GetProgressNotifier() == progressNotifier)
    PhotoProcessor::SetProgressNotifier(nullptr);
  if (progressForm) {
    progressForm->hide();
    // Freed from the main loop, not here: the end of a run can be handled inside the dialog's
    // own drawing of a record, while its notifier is still delivering.
    ProgressForm *form = progressForm.release();
    std::shared_ptr<LinuxProgressNotifier> notifier = progressNotifier;
    Glib::signal_idle().connect_once([form, notifier] { delete form; });
  }
  progressNotifier.reset();
}

void HdrController::ShowError(const std::string &text) {
  Gtk::MessageDialog message("Error", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  message.set_secondary_text(text);
  // Over the list of photos while it is open, else over the window that started the merge.
  Gtk::Window *owner = loadBracketed && loadBracketed->get_visible() ? static_cast<Gtk::Window *>(loadBracketed.get()) : ownerWindow;
  VanteloUtils::RunMessage(message, owner);
}

void HdrController::OnGeneratingHDRDone() {
  // The holder may release this controller from a handler below (signal_merge_ended).
  std::shared_ptr<HdrController> self = weak_from_this().lock();
  merging = false;
  CloseProgressForm();
  if (hdrGenerator->Cancelled()) {
    signal_merge_ended.emit();
    return;
  }
  std::shared_ptr<PhotoImage> photo = hdrGenerator->GetOutputPhoto();
  if (hdrGenerator->Failed() || !photo) {
    // Nothing is handed on: no window is chosen, counted or shown.
    ShowError(hdrGenerator->Failed() ? hdrGenerator->GetFailureMessage()
                                     : std::string("Merging to HDR gave no result."));
    signal_merge_ended.emit();
    return;
  }
  DisplayableImageForm *window = imageWindow;
  if (!window && targetChooser)
    window = targetChooser();
  if (!window) {
    signal_merge_ended.emit();
    return;
  }
  imageWindow = window;
  if (self)
    window->SetHdrController(self);
  window->SetPhoto(photo, true);
  window->hide();
  signal_merge_ended.emit();
  window->signal_tonemapping_requested.emit();
  signal_hdr_generated.emit();
}

}  // namespace Vantelo
