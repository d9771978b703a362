#include "progressnotifier.h"

#include <glibmm/main.h>

namespace Vantelo {

LinuxProgressNotifier::LinuxProgressNotifier() : owner(std::this_thread::get_id()) {
  delivery = dispatcher.connect(sigc::mem_fun(*this, &LinuxProgressNotifier::Deliver));
}

// Every connection is ended here, not left to the signals' own destruction: a signal destroyed
// while it is being emitted skips that, and each of its connections' bookkeeping is lost.
LinuxProgressNotifier::~LinuxProgressNotifier() {
  delivery.disconnect();
  signal_progress.clear();
}

void LinuxProgressNotifier::DeleteLater(LinuxProgressNotifier *n) {
  // A dispatcher must die on its own thread, and not while a wake-up it sent is still on its
  // way: the toolkit then keeps part of it for that wake-up, and that part can be lost. So the
  // object goes on the main loop once its wake-up has arrived; nobody hears that delivery.
  // (The wake-up is already in the toolkit's channel, which is served before idle callbacks.)
  Glib::MainContext::get_default()->signal_idle().connect([n] {
    if (n->wakeupPending.load())
      return true;
    delete n;
    return false;
  });
}

std::shared_ptr<LinuxProgressNotifier> LinuxProgressNotifier::Create() {
  return std::shared_ptr<LinuxProgressNotifier>(new LinuxProgressNotifier, [](LinuxProgressNotifier *n) {
    n->released.store(true);
    if (std::this_thread::get_id() == n->owner) {
      if (n->delivering > 0) {
        // Inside its own delivery (a handler ran the loop and the last owner went there): the
        // dispatcher and the signal being emitted must outlive it. The outermost Deliver
        // hands the object on once the emission is over. Nothing waits for that meanwhile,
        // so a handler that pumps the loop until it is idle still gets there.
        n->deleteAfterDelivery = true;
        return;
      }
      if (!n->wakeupPending.load()) {
        delete n;
        return;
      }
    }
    DeleteLater(n);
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
  ++delivering;
  signal_progress.emit();
  if (--delivering == 0 && deleteAfterDelivery)
    DeleteLater(this);  // the dispatcher is still inside this callback: not deleted here
}

}  // namespace Vantelo
