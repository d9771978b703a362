/*
 * Checks how the library splits work over threads and hands the results back. The DivideWork tests
 * pass a recording callback whose calls collect in globals, then sort what was recorded and
 * compare it with tables of expected slices and printed plan lines. The ForBands and InOrder tests
 * use lambdas over local state instead, and look at coverage, order and which thread ran what.
 * Failed thread starts are simulated by installing a replacement starter, which stays in force
 * until nullptr is set again. The remaining tests cover the thread count taken from OpenMP and the
 * answers of the progress callback.
 */
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threading_internal.h"
#include "vantelo-core.h"

// The replacement follows pthread_create's convention: 0 on success, otherwise an error number
// such as EAGAIN.
void vl_set_thread_starter(int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));

namespace {

// The four leading integers are filled in for each slice and the bytes after them are carried over
// from the caller's template, so the field order here has to match what DivideWork writes.
struct Slice {
  int32_t index, ownThread, start, end;
  int payload;
};

// Guards the two vectors while slices run; RunSlices uses them without it, which relies on every
// slice having finished when DivideWork returns.
std::mutex g_mu;
std::vector<Slice> g_seen;
pthread_t g_caller;
// Entries follow the order of recording, not the slice index, so they do not line up with the
// sorted result of RunSlices.
std::vector<int> g_onCaller;

void *Record(void *p) {
  Slice s;
  std::memcpy(&s, p, sizeof s);
  std::lock_guard<std::mutex> lock(g_mu);
  g_seen.push_back(s);
  g_onCaller.push_back(pthread_equal(pthread_self(), g_caller) ? 1 : 0);
  return nullptr;
}

std::vector<Slice> RunSlices(int start, int end, int n, std::string *err = nullptr) {
  g_seen.clear();
  g_onCaller.clear();
  g_caller = pthread_self();
  // The -7 values must all be replaced by DivideWork, while 42 has to arrive unchanged in every
  // slice.
  Slice tmpl{-7, -7, -7, -7, 42};
  testing::internal::CaptureStderr();
  DivideWork(start, end, n, Record, &tmpl, sizeof tmpl);
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  std::vector<Slice> v = g_seen;
  // Threads record in any order, so sorting by index makes the result comparable with a table.
  std::sort(v.begin(), v.end(), [](const Slice &a, const Slice &b) { return a.index < b.index; });
  return v;
}

// The last slice takes the remainder: 10 items on 4 threads give 10 / 4 = 2 each, and the fourth
// slice runs from 6 to 10. With more threads than items the share is raised to 1, so 3 items on 8
// threads make three slices. An empty range still makes one empty slice for one thread, but none
// for four.
TEST(DivideWork, SlicesAndPlan) {
  struct Case {
    int start, end, n;
    std::vector<std::pair<int, int>> slices;
    const char *startLine;
  } cases[] = {
      {0, 10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}, "START=0 END=10 perThread=2\n"},
      {0, 3, 8, {{0, 1}, {1, 2}, {2, 3}}, "START=0 END=3 perThread=1\n"},
      {5, 9, 1, {{5, 9}}, "START=5 END=9 perThread=4\n"},
      {3, 3, 1, {{3, 3}}, "START=3 END=3 perThread=0\n"},
      {3, 3, 4, {}, "START=3 END=3 perThread=1\n"},
      // Non-positive thread counts behave as one thread instead of dividing by zero.
      {0, 6, 0, {{0, 6}}, "START=0 END=6 perThread=6\n"},
      {0, 6, -3, {{0, 6}}, "START=0 END=6 perThread=6\n"},
  };
  for (const Case &c : cases) {
    std::string err;
    auto v = RunSlices(c.start, c.end, c.n, &err);
    SCOPED_TRACE(err);
    ASSERT_EQ(v.size(), c.slices.size());
    EXPECT_EQ(err.rfind(c.startLine, 0), 0u);
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i].index, (int)i);
      EXPECT_EQ(v[i].start, c.slices[i].first);
      EXPECT_EQ(v[i].end, c.slices[i].second);
      EXPECT_EQ(v[i].payload, 42);
      // With one thread requested, the work runs directly on the caller and ownThread is 0.
      const bool single = c.slices.size() == 1 && c.n <= 1;
      EXPECT_EQ(v[i].ownThread, single ? 0 : 1);
      EXPECT_EQ(g_onCaller[0] == 1, single);
    }
  }
}

TEST(DivideWork, PlanLinesPrecedeSlices) {
  std::string err;
  RunSlices(0, 10, 4, &err);
  EXPECT_EQ(err,
            "START=0 END=10 perThread=2\n----> 0: 0 - 2\n----> 1: 2 - 4\n----> 2: 4 - 6\n"
            "----> 3: 6 - 10\n");
}

// The counter is never reset, so only the second start made through this function in the whole
// process fails.
int FailSecond(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
  static int calls = 0;
  if (++calls == 2) return EAGAIN;
  return pthread_create(t, a, f, arg);
}

TEST(DivideWork, SliceWhoseThreadFailsRunsOnCaller) {
  vl_set_thread_starter(FailSecond);
  auto v = RunSlices(0, 9, 3);
  // Restored before the assertions, because a failing ASSERT_EQ leaves the test at once.
  vl_set_thread_starter(nullptr);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].ownThread, 1);
  EXPECT_EQ(v[1].ownThread, 0);
  EXPECT_EQ(v[2].ownThread, 1);
  EXPECT_EQ(v[1].start, 3);
  EXPECT_EQ(v[1].end, 6);
}

std::atomic<int> g_calls{0};
void Cancel(float, int *c) {
  ++g_calls;
  *c = 1;
}
void Go(float f, int *c) {
  ++g_calls;
  EXPECT_EQ(*c, 0);
  EXPECT_FLOAT_EQ(f, 0.25f);
}

// The count runs on from case to case, so which band or worker fails to start depends on earlier
// calls; tests using this may only check results that hold for either parity.
int FailEveryOther(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
  static std::atomic<int> calls{0};
  if (calls.fetch_add(1) % 2 == 1) return EAGAIN;
  return pthread_create(t, a, f, arg);
}

// The bands of the library's own steps: consecutive, covering the range once, band 0 on the
// caller's thread; fewer bands than threads for short ranges; a band whose thread cannot start
// still runs (on the caller's thread); the count held to 1..32.
TEST(ForBands, CoverTheRangeOnceEvenWhenThreadsCannotStart) {
  struct Run {
    int band, begin, end;
    bool onCaller;
  };
  for (bool failing : {false, true}) {
    if (failing) vl_set_thread_starter(FailEveryOther);
    for (const auto &tc : {std::pair<int, int>{1, 10}, std::pair<int, int>{3, 10}, std::pair<int, int>{8, 3},
                           std::pair<int, int>{8, 4000}, std::pair<int, int>{0, 5}, std::pair<int, int>{99, 100},
                           std::pair<int, int>{4, 0}}) {
      SCOPED_TRACE(std::to_string(tc.first) + " threads over " + std::to_string(tc.second) +
                   (failing ? ", every second start failing" : ""));
      std::mutex mu;
      std::vector<Run> runs;
      const pthread_t caller = pthread_self();
      const int bands = vl_internal::ForBands(tc.first, tc.second, [&](int band, int begin, int end) {
        std::lock_guard<std::mutex> lock(mu);
        runs.push_back({band, begin, end, pthread_equal(pthread_self(), caller) != 0});
      });
      // For example, 99 threads over 100 items give 32 bands, 8 over 3 give 3, and 0 over 5 give
      // 1.
      const int expected = tc.second <= 0 ? 0 : std::min({std::max(tc.first, 1), 32, tc.second});
      EXPECT_EQ(bands, expected);
      EXPECT_EQ(vl_internal::BandCount(tc.first, tc.second), expected);
      ASSERT_EQ(runs.size(), static_cast<size_t>(expected));
      std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.band < b.band; });
      int next = 0;
      for (const Run &r : runs) {
        // Each band must begin where the previous one ended and be non-empty; together with the
        // final check against the total, this rules out gaps and overlaps.
        EXPECT_EQ(r.begin, next);
        EXPECT_GT(r.end, r.begin);
        next = r.end;
        if (r.band == 0) {
          EXPECT_TRUE(r.onCaller);
        }
      }
      if (expected > 0) {
        EXPECT_EQ(next, tc.second);
      }
    }
    vl_set_thread_starter(nullptr);
  }
}

int FailAll(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

// Items made on threads and taken in order on the caller's: each made once, taken in order
// with what was made into its slot, never more than `slots` ahead of the one taken; a consumer
// that stops ends the run; all of it also when threads cannot start (every second, or all).
TEST(InOrder, TakesEveryItemInOrderFromItsSlot) {
  int (*starters[])(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) = {nullptr, FailEveryOther,
                                                                                        FailAll};
  struct Case {
    int threads, count, slots, stopAt;  // stopAt: the item whose consume returns false, or -1
  } cases[] = {{1, 10, 1, -1}, {3, 100, 6, -1}, {8, 500, 16, -1}, {8, 7, 2, -1},
               {40, 300, 3, -1}, {8, 0, 4, -1}, {4, 200, 8, 17}, {8, 50, 16, 0}};
  for (auto *starter : starters) {
    vl_set_thread_starter(starter);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count) + " items, " +
                   std::to_string(c.slots) + " slots, stop at " + std::to_string(c.stopAt) +
                   (starter == FailAll ? ", no thread starts" : starter ? ", every second start fails" : ""));
      // Plain integers without a lock: InOrder itself must finish a write before the item is
      // consumed, and must not reuse the slot until then.
      std::vector<int> slot(static_cast<size_t>(c.slots), -1);
      std::vector<std::atomic<int>> made(static_cast<size_t>(std::max(c.count, 1)));
      std::atomic<int> taken{0}, tooFarAhead{0};
      std::vector<int> order;
      const pthread_t caller = pthread_self();
      bool allOnCaller = true;
      const bool whole = vl_internal::InOrder(
          c.threads, c.count, c.slots,
          [&](int item, int s) {
            // With 3 slots and 5 items taken, items 5 to 7 may be made, while item 8 would be
            // counted as too far ahead.
            if (item >= taken.load() + c.slots) ++tooFarAhead;
            ++made[static_cast<size_t>(item)];
            slot[static_cast<size_t>(s)] = item * 7 + 1;
          },
          [&](int item, int s) {
            allOnCaller = allOnCaller && pthread_equal(pthread_self(), caller) != 0;
            EXPECT_EQ(s, item % c.slots);
            EXPECT_EQ(slot[static_cast<size_t>(s)], item * 7 + 1);
            order.push_back(item);
            // Updated before the consumer returns, so a producer admitted to the freed slot
            // already sees the new count.
            taken = item + 1;
            return item != c.stopAt;
          });
      EXPECT_EQ(whole, c.stopAt < 0);
      EXPECT_TRUE(allOnCaller);
      EXPECT_EQ(tooFarAhead.load(), 0);
      // The item that stops the run counts as taken: stopping at 17 leaves 18 items in order.
      const int last = c.stopAt < 0 ? c.count : c.stopAt + 1;
      ASSERT_EQ(order.size(), static_cast<size_t>(last));
      for (int i = 0; i < last; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
      for (int i = 0; i < c.count; ++i) {
        if (i < last) {
          EXPECT_EQ(made[static_cast<size_t>(i)].load(), 1) << "item " << i;
        } else {
          // Items already under way at the stop may have been made, once at most: with 8 slots and
          // a stop at 17, that is items 18 to 25, and none from 26 on.
          EXPECT_LE(made[static_cast<size_t>(i)].load(), i < last + c.slots ? 1 : 0) << "item " << i;
        }
      }
    }
    vl_set_thread_starter(nullptr);
  }
}

// An exception from the consumer reaches the caller after every thread ended.
TEST(InOrder, ConsumerExceptionReachesTheCaller) {
  std::atomic<int> running{0}, made{0};
  EXPECT_THROW(vl_internal::InOrder(
                   4, 1000, 8,
                   [&](int, int) {
                     ++running;
                     ++made;
                     --running;
                   },
                   [&](int item, int) -> bool {
                     if (item == 3) throw std::runtime_error("disk gone");
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  // The throw comes at the fourth item, so at most those four and eight slots' worth ahead were
  // made, out of 1000.
  EXPECT_LE(made.load(), 4 + 8);
}

TEST(ForBands, LibraryThreadCountIsTheCallersOpenMpCount) {
  omp_set_num_threads(3);
  EXPECT_EQ(vl_internal::ThreadCount(), 3);
  // The OpenMP setting is capped at 32, the same limit as for bands.
  omp_set_num_threads(100);
  EXPECT_EQ(vl_internal::ThreadCount(), 32);
  omp_set_num_threads(1);
  EXPECT_EQ(vl_internal::ThreadCount(), 1);
  // Another thread has its own setting: a program's worker sets the count it runs with.
  int seen = 0;
  std::thread([&] {
    omp_set_num_threads(5);
    seen = vl_internal::ThreadCount();
  }).join();
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(vl_internal::ThreadCount(), 1);
  // The setting outlives the test on this thread, so it is put back to the processor count for the
  // tests that follow.
  omp_set_num_threads(omp_get_num_procs());
}

TEST(Progress, GateAnswers) {
  EXPECT_EQ(progress(nullptr, 0.5f), 1);
  // The counter is shared by both callbacks; the final value of 2 shows that each was called
  // exactly once.
  g_calls = 0;
  EXPECT_EQ(progress(Go, 0.25f), 1);
  EXPECT_EQ(progress(Cancel, 0.5f), 0);
  EXPECT_EQ(g_calls.load(), 2);
}

}  // namespace
