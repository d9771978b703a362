#include "progressnotifier.h"

#include <glibmm/main.h>

namespace Vantelo {

LinuxProgressNotifier::LinuxProgressNotifier() : owner(std::this_thread::get_id()) {
  dispatcher.connect(sigc::mem_fun(*this, &LinuxProgressNotifier::Deliver));
}

LinuxProgressNotifier::~LinuxProgressNotifier() = default;

std::shared_ptr<LinuxProgressNotifier> LinuxProgressNotifier::Create() {
  return std::shared_ptr<LinuxProgressNotifier>(new LinuxProgressNotifier, [](LinuxProgressNotifier *n) {
    n->released.store(true);
    if (std::this_thread::get_id() == n->owner && !n->wakeupPending.load()) {
      delete n;
      return;
    }
    // A dispatcher must die on its own thread, and not while a wake-up it sent is still on its
    // way: the toolkit then keeps part of it for that wake-up, and that part can be lost. So the
    // object goes on the main loop once its wake-up has arrived; nobody hears that delivery.
    Glib::MainContext::get_default()->signal_idle().connect([n] {
      if (n->wakeupPending.load())
        return true;
      delete n;
      return false;
    });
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
  if (!released.load())
    signal_progress.emit();
}

}  // namespace Vantelo
