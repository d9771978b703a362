#include "progressform.h"

#include <glibmm/main.h>

#include <cstdio>

namespace Vantelo {

namespace {
// OnProgress calls that are running, outermost included (main loop only). Only the outermost
// pumps the loop: a nested call that pumped again could recurse without bound while records
// keep arriving.
int progressDepth = 0;
}  // namespace

ProgressForm::ProgressForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Dialog(cobject), progressNotifier(LinuxProgressNotifier::Create()) {
  progressNotifier->signal_progress.connect(sigc::mem_fun(*this, &ProgressForm::OnProgress));
  builder->get_widget("lblMessage", lblMessage);
  builder->get_widget("prgProgress", prgProgress);
  builder->get_widget("btnStop", btnStop);
  if (btnStop)
    btnStop->signal_clicked().connect(sigc::mem_fun(*this, &ProgressForm::OnButtonStopClicked));
  // A dialog that the window manager closed would be destroyed under its owner, which still
  // holds it; it is not deletable, and a close request that comes anyway is taken as Stop.
  set_deletable(false);
  signal_delete_event().connect(sigc::mem_fun(*this, &ProgressForm::OnDeleteEvent), false);
  set_size_request(400, 100);
}

ProgressForm::~ProgressForm() = default;

double ProgressForm::BarFraction(const VanteloImaging::ProgressInfo &info) {
  if (info.total <= 0)
    return 0.0;
  const double f = static_cast<double>(info.progress) / static_cast<double>(info.total);
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

std::string ProgressForm::ProgressLine(const VanteloImaging::ProgressInfo &info) {
  return info.message + " " + std::to_string(info.progress) + "/" + std::to_string(info.total);
}

void ProgressForm::OnProgress() {
  const VanteloImaging::ProgressInfo info = progressNotifier->GetProgress();
  if (!info.message.empty() && lblMessage)
    lblMessage->set_text(info.message);
  if (prgProgress)
    prgProgress->set_fraction(BarFraction(info));

  ++progressDepth;
  if (progressDepth == 1) {
    // Draws the label and bar at once. Handlers run inside this call, among them the worker's
    // done handler, which may destroy this dialog: from here on only locals are used.
    Glib::MainContext::get_default()->iteration(false);
  }
  --progressDepth;

  const std::string line = ProgressLine(info) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void ProgressForm::OnButtonStopClicked() { signal_stop_button_clicked.emit(); }

bool ProgressForm::OnDeleteEvent(GdkEventAny *) {
  OnButtonStopClicked();
  return true;  // the dialog stays until its owner ends the run
}

}  // namespace Vantelo
