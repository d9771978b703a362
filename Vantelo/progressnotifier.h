// The progress channel from a worker thread to the main loop: the latest record, guarded by a
// mutex, and a wake-up of the main loop. Records are not queued: the main loop reads the latest.
#pragma once
#include "VanteloImaging/progressnotifier.h"

#include <glibmm/dispatcher.h>
#include <sigc++/signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace Vantelo {

class LinuxProgressNotifier : public VanteloImaging::ProgressNotifier {
public:
  // Constructed on the main loop; its slots run on the default main context.
  LinuxProgressNotifier();
  ~LinuxProgressNotifier() override;

  // A notifier whose last reference may be dropped on a worker thread, while a wake-up is on
  // its way, or inside its own delivery (a handler may run the loop, and the owner of the last
  // reference can go there): the object is then destroyed on the main loop, where its wake-up
  // channel belongs, once that delivery is over and after any wake-up on its way (which reaches
  // no handler any more).
  static std::shared_ptr<LinuxProgressNotifier> Create();

  // Any thread: stores a copy of info and wakes the main loop unless a wake-up is already on
  // its way (so a burst of records never fills the wake-up channel while the loop is busy).
  void SetProgress(const VanteloImaging::ProgressInfo &info) override;
  // Main loop: a copy of the latest record.
  VanteloImaging::ProgressInfo GetProgress();

  // Emitted on the main loop after records were set; handlers call GetProgress().
  sigc::signal<void()> signal_progress;

private:
  void Deliver();
  // Main loop: deletes the object from an idle callback once no wake-up is on its way.
  static void DeleteLater(LinuxProgressNotifier *n);

  std::mutex sharedObject;
  VanteloImaging::ProgressInfo progress;
  std::atomic<bool> wakeupPending{false};
  std::atomic<bool> released{false};  // the last reference is gone: nothing is delivered
  int delivering = 0;                 // main loop: Deliver calls running, nested ones included
  bool deleteAfterDelivery = false;   // main loop: released inside a delivery
  Glib::Dispatcher dispatcher;
  sigc::connection delivery;          // dispatcher -> Deliver
  std::thread::id owner;
};

}  // namespace Vantelo
