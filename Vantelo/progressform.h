// The small dialog shown while a long step runs on a worker thread: a message, a bar and a Stop
// button. It owns the notifier through which the worker reports, draws every report on the main
// loop and echoes it on standard output. It never stops the worker or closes itself: its owner
// connects signal_stop_button_clicked to the worker and hides the dialog when the run is done.
#pragma once
#include "progressnotifier.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <memory>

namespace Vantelo {

class ProgressForm : public Gtk::Dialog {
public:
  ProgressForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~ProgressForm() override;

  std::shared_ptr<LinuxProgressNotifier> GetProgressNotifier() const { return progressNotifier; }

  // Stop was pressed, or the window manager asked to close the dialog (which acts as Stop).
  sigc::signal<void()> signal_stop_button_clicked;

  // The bar's fraction for a record: progress / total within 0..1; an empty bar when total is
  // not positive.
  static double BarFraction(const VanteloImaging::ProgressInfo &info);
  // The standard-output line of a record, without its newline: message, blank, progress/total.
  static std::string ProgressLine(const VanteloImaging::ProgressInfo &info);

private:
  void OnProgress();
  void OnButtonStopClicked();
  bool OnDeleteEvent(GdkEventAny *event);

  Gtk::Label *lblMessage = nullptr;
  Gtk::ProgressBar *prgProgress = nullptr;
  Gtk::Button *btnStop = nullptr;
  std::shared_ptr<LinuxProgressNotifier> progressNotifier;
};

}  // namespace Vantelo
