#include "progressnotifier.h"

#include <glibmm/main.h>

namespace Vantelo {

LinuxProgressNotifier::LinuxProgressNotifier() : owner(std::this_thread::get_id()) {
  dispatcher.connect(sigc::mem_fun(*this, &LinuxProgressNotifier::Deliver));
}

LinuxProgressNotifier::~LinuxProgressNotifier() = default;

std::shared_ptr<LinuxProgressNotifier> LinuxProgressNotifier::Create() {
  return std::shared_ptr<LinuxProgressNotifier>(new LinuxProgressNotifier, [](LinuxProgressNotifier *n) {
    if (std::this_thread::get_id() == n->owner) {
      delete n;
      return;
    }
    // A dispatcher must die on its own thread: hand the object to the main loop.
    Glib::MainContext::get_default()->signal_idle().connect_once([n] { delete n; });
  });
}

void LinuxProgressNotifier::SetProgress(const VanteloImaging::ProgressInfo &info) {
  {
    std::lock_guard<std::mutex> lock(sharedObject);
    progress = info;
  }
  if (!wakeupPending.exchange(true))
    dispatcher.emit();
}

VanteloImaging::ProgressInfo LinuxProgressNotifier::GetProgress() {
  std::lock_guard<std::mutex> lock(sharedObject);
  return progress;
}

void LinuxProgressNotifier::Deliver() {
  // Cleared before the handlers read, so a record set while they run wakes the loop again.
  wakeupPending.store(false);
  signal_progress.emit();
}

}  // namespace Vantelo
