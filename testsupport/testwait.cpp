/*
 * Gives the tests one shared time limit, stretched by an optional environment factor, and a
 * sleeping poll loop bounded by it.
 */
#include "testwait.h"

#include <cstdlib>
#include <thread>

namespace vantelo_test {

std::chrono::milliseconds WaitLimit() {
  double scale = 1.0;
  if (const char *s = std::getenv("VANTELO_TEST_TIME_SCALE")) {
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    // Staying under 1000 keeps the limit below 120,000,000 ms, which fits the int of WaitLimitMs;
    // text without a number leaves 1.
    if (end != s && v > 0 && v < 1000)
      scale = v;
  }
  return std::chrono::milliseconds(static_cast<long long>(120000 * scale));
}

int WaitLimitMs() { return static_cast<int>(WaitLimit().count()); }

bool PollUntil(const std::function<bool()> &pred) {
  const auto end = std::chrono::steady_clock::now() + WaitLimit();
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vantelo_test
