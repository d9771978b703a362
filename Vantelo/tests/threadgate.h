// A gate a worker thread is held at, in a hook the code under test calls, until the test opens
// it: the test arms it, waits until the worker has reached it, checks what it wants while the
// worker stands still, and opens it.
#pragma once
#include <condition_variable>
#include <mutex>

namespace gate_test {

class Gate {
public:
  // The next Pass() holds its caller (once).
  void Arm() {
    std::lock_guard<std::mutex> lock(m);
    armed = true;
    reached = open = false;
  }
  // Called by the worker: returns at once unless armed, else waits for Open().
  void Pass() {
    std::unique_lock<std::mutex> lock(m);
    if (!armed)
      return;
    armed = false;
    reached = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void WaitReached() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return reached; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }

private:
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, reached = false, open = false;
};

}  // namespace gate_test
