// Base of every processing step that runs on a worker thread while widgets stay on the main
// loop. Start() runs Process() on a new thread; when it ends, sig_done's slots run on the main
// loop (the default main context). Owners connect to sig_done before Start().
#pragma once
#include <glibmm/dispatcher.h>
#include <sigc++/signal.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace VanteloMisc {

// The done notification. Its handlers may destroy the worker that emits it: the signal itself
// then lives on until the emission is over.
class DoneSignal {
public:
  DoneSignal() : signal(std::make_shared<sigc::signal<void()>>()) {}
  template <class Slot> sigc::connection connect(Slot &&slot) {
    return signal->connect(std::forward<Slot>(slot));
  }
  void emit() const {
    std::shared_ptr<sigc::signal<void()>> keep = signal;
    keep->emit();
  }

private:
  std::shared_ptr<sigc::signal<void()>> signal;
};

class WorkerThread {
public:
  // Constructed on the main loop. No thread and no dispatcher yet: a worker that only ever runs
  // synchronously on another thread owns nothing bound to the main loop.
  WorkerThread();
  // Asks a running Process() to stop and waits for it. Subclasses whose Process() reads their
  // own members call EndRun() in their destructor, before those members go.
  virtual ~WorkerThread();

  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;

  virtual void Process() = 0;
  // Starts a run on a new joinable thread and returns at once. The thread of a finished earlier
  // run is joined first. When no thread can be started the run fails at once: the failure is
  // kept and sig_done is still delivered.
  virtual void Start();

  // Asks the running Process() to end at its next check of the stop flag; marks the run cancelled.
  void Stop();
  bool Cancelled() const { return cancelled.load(std::memory_order_relaxed); }
  // Clears both flags so that the object can run again.
  void Reset();

  // The failure of the last run, if Process() raised an exception: it is caught on the worker
  // thread (so it can never end the program) and kept for the done handler.
  bool Failed() const { return static_cast<bool>(failure); }
  // what() of the failure: OutOfMemoryException for std::bad_alloc, the exception's own text for
  // a std::exception, a fixed text for anything else; empty when the run did not fail.
  const std::string &GetFailureMessage() const { return failureMessage; }
  // Raises the kept failure again (as caught), or does nothing when there is none.
  void RethrowFailure() const;

  // Emitted on the main loop after each run (also a failed or cancelled one).
  DoneSignal sig_done;

protected:
  // Asks a running Process() to stop, then joins the thread of the last run, if any.
  void EndRun();
  // Joins the thread of the last run, if any (without asking it to stop).
  void WaitForRun();
  // Starts the thread that runs body. Tests replace it to simulate a thread that cannot start.
  virtual std::thread LaunchThread(std::function<void()> body);

  std::atomic<bool> stop{false};
  std::atomic<bool> cancelled{false};

private:
  void Run();
  void Deliver();
  void Fail(std::exception_ptr e);

  std::unique_ptr<Glib::Dispatcher> dispatcher;
  sigc::connection delivery;
  bool delivering = false;  // inside sig_done's slots (main loop)
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::thread thread;
  std::exception_ptr failure;
  std::string failureMessage;
};

}  // namespace VanteloMisc
