// The one limit for every wait of the tests. A test that needs something to happen (a window
// to map, a child to exit, a render to end) waits for that event and fails only when it has not
// come after this long. The limit is deliberately generous: it only turns a hang into a failure
// and says nothing about speed (speed is measured in bench/). On a slow or busy machine it can
// be stretched with VANTELO_TEST_TIME_SCALE (a factor, e.g. 3).
#pragma once

#include <chrono>
#include <functional>

namespace vantelo_test {

// Two minutes, times VANTELO_TEST_TIME_SCALE when that is set to a positive number.
std::chrono::milliseconds WaitLimit();
// The same in whole milliseconds.
int WaitLimitMs();

// Polls pred() every few milliseconds (no main loop is run) until it holds or WaitLimit()
// passes; returns pred()'s last value. For events of other threads and processes.
bool PollUntil(const std::function<bool()> &pred);

}  // namespace vantelo_test
