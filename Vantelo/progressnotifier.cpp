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
    if (std::this_thread::get_id() == n->owner && !n->wakeupPending.load() && !n->delivering) {
      delete n;
      return;
    }
    // A dispatcher must die on its own thread, not while a wake-up it sent is still on its way
    // and not inside its own delivery (a handler may run the loop, and the last reference may go
    // there): the toolkit then keeps part of it, and that part is lost. So the object goes on the
    // main loop once its wake-up has arrived and its delivery is over; nobody hears that wake-up.
    Glib::MainContext::get_default()->signal_idle().connect([n] {
      if (n->wakeupPending.load() || n->delivering)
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
  if (released.load())
    return;
  // Released during the emission, the object stays until it is over (see Create).
  delivering = true;
  signal_progress.emit();
  delivering = false;
}

}  // namespace Vantelo
