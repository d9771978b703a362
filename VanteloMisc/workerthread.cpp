#include "workerthread.h"

#include "Exceptions.h"

#include <glibmm/main.h>

#include <new>
#include <system_error>

namespace VanteloMisc {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
  *alive = false;
  EndRun();
  if (delivering && dispatcher) {
    // Destroyed by its own done handler: the dispatcher is still delivering, and the toolkit
    // cannot free one from inside its own callback. It goes once the callback has returned.
    delivery.disconnect();
    Glib::Dispatcher *d = dispatcher.release();
    Glib::MainContext::get_default()->signal_idle().connect_once([d] { delete d; });
  }
}

void WorkerThread::EndRun() {
  stop.store(true, std::memory_order_relaxed);
  WaitForRun();
}

void WorkerThread::WaitForRun() {
  if (thread.joinable())
    thread.join();
}

std::thread WorkerThread::LaunchThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

void WorkerThread::Start() {
  // Owners start again only after the done notification, so this join is short: the earlier
  // thread has at most its last instructions left.
  WaitForRun();
  failure = nullptr;
  failureMessage.clear();
  if (!dispatcher) {
    dispatcher = std::make_unique<Glib::Dispatcher>();
    delivery = dispatcher->connect(sigc::mem_fun(*this, &WorkerThread::Deliver));
  }
  try {
    thread = LaunchThread([this] { Run(); });
  } catch (const std::exception &) {
    // No thread: the run fails here, and the owner still hears of its end.
    Fail(std::make_exception_ptr(
        Vantelo::VanteloException("The processing thread could not be started.")));
    dispatcher->emit();
  }
}

void WorkerThread::Run() {
  try {
    Process();
  } catch (const std::bad_alloc &) {
    Fail(std::make_exception_ptr(
        Vantelo::OutOfMemoryException("Not enough memory to complete the operation.")));
  } catch (...) {
    Fail(std::current_exception());
  }
  dispatcher->emit();
}

void WorkerThread::Fail(std::exception_ptr e) {
  failure = e;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    failureMessage = ex.what();
  } catch (...) {
    failureMessage = "The operation failed for an unknown reason.";
  }
}

void WorkerThread::Deliver() {
  // The handlers may destroy this object: after the emission it is touched only when a shared
  // token says it still lives.
  std::shared_ptr<bool> token = alive;
  delivering = true;
  sig_done.emit();
  if (*token)
    delivering = false;
}

void WorkerThread::RethrowFailure() const {
  if (failure)
    std::rethrow_exception(failure);
}

void WorkerThread::Stop() {
  stop.store(true, std::memory_order_relaxed);
  cancelled.store(true, std::memory_order_relaxed);
}

void WorkerThread::Reset() {
  stop.store(false, std::memory_order_relaxed);
  cancelled.store(false, std::memory_order_relaxed);
}

}  // namespace VanteloMisc
