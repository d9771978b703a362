// Worker runs and progress delivered to a real Glib main loop (no display is needed: the
// wake-ups go through the default main context).
#include "Vantelo/progressnotifier.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/workerthread.h"
#include "testwait.h"

#include <glibmm/init.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <system_error>

using VanteloImaging::ProgressInfo;
using Vantelo::LinuxProgressNotifier;

namespace {

// A step whose body is given by the test. It checks the stop flag between "steps".
class Step : public VanteloMisc::WorkerThread {
public:
  std::function<void(Step &)> body;
  std::atomic<int> runs{0};
  std::atomic<int> stepsDone{0};
  bool StopAsked() const { return stop.load(); }
  void Process() override {
    ++runs;
    if (body)
      body(*this);
  }
  ~Step() override { EndRun(); }
};

// Runs the default main loop until done(); false only after the tests' long limit.
bool RunLoopUntil(const std::function<bool()> &done) {
  auto context = Glib::MainContext::get_default();
  return vantelo_test::PollUntil([&] {
    while (context->iteration(false))
      if (done())
        return true;
    return done();
  });
}

class Worker : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Glib::init(); }
};

}  // namespace

TEST_F(Worker, DoneRunsOnTheMainLoopAfterProcess) {
  Step step;
  const auto mainThread = std::this_thread::get_id();
  std::thread::id worker, delivered;
  int done = 0;
  step.body = [&](Step &) { worker = std::this_thread::get_id(); };
  step.sig_done.connect([&] {
    delivered = std::this_thread::get_id();
    ++done;
  });
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 1; }));
  EXPECT_NE(worker, mainThread);
  EXPECT_EQ(delivered, mainThread);
  EXPECT_FALSE(step.Failed());
  EXPECT_FALSE(step.Cancelled());
}

TEST_F(Worker, StopEndsAtTheNextCheckAndResetAllowsANewRun) {
  Step step;
  std::promise<void> started;
  auto startedFuture = started.get_future();
  bool first = true;
  step.body = [&](Step &s) {
    if (first) {
      first = false;
      started.set_value();
    }
    for (int i = 0; i < 1000 && !s.StopAsked(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a library call that runs on
      ++s.stepsDone;
    }
  };
  int done = 0;
  step.sig_done.connect([&] { ++done; });
  step.Start();
  startedFuture.wait();
  step.Stop();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 1; }));
  EXPECT_TRUE(step.Cancelled());
  EXPECT_LT(step.stepsDone.load(), 1000);

  // Without Reset the next run stops at its first check.
  step.stepsDone = 0;
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 2; }));
  EXPECT_EQ(step.stepsDone.load(), 0);

  // After Reset it runs whole; the restart joins the earlier thread first.
  step.Reset();
  step.body = [](Step &s) { s.stepsDone = 7; };
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 3; }));
  EXPECT_EQ(step.stepsDone.load(), 7);
  EXPECT_FALSE(step.Cancelled());
  EXPECT_EQ(step.runs.load(), 3);
}

TEST_F(Worker, DestroyingARunningWorkerWaitsForItsRun) {
  std::atomic<bool> finished{false};
  {
    Step step;
    std::promise<void> started;
    auto f = started.get_future();
    step.body = [&](Step &s) {
      started.set_value();
      while (!s.StopAsked())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    };
    step.Start();
    f.wait();
  }
  EXPECT_TRUE(finished.load());
}

TEST_F(Worker, AFailureInProcessIsKeptAndDoneStillArrives) {
  const struct {
    const char *name;
    std::function<void()> raise;
    std::string message;
    bool outOfMemory;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "Not enough memory to complete the operation.", true},
      {"VanteloException", [] { throw Vantelo::VanteloException("merge failed"); }, "merge failed", false},
      {"OutOfMemoryException", [] { throw Vantelo::OutOfMemoryException("no memory for x"); },
       "no memory for x", true},
      {"int", [] { throw 42; }, "The operation failed for an unknown reason.", false},
  };
  for (const auto &c : cases) {
    Step step;
    step.body = [&](Step &) { c.raise(); };
    int done = 0;
    step.sig_done.connect([&] { ++done; });
    step.Start();
    ASSERT_TRUE(RunLoopUntil([&] { return done == 1; })) << c.name;
    EXPECT_TRUE(step.Failed()) << c.name;
    EXPECT_EQ(step.GetFailureMessage(), c.message) << c.name;
    bool sawOutOfMemory = false;
    try {
      step.RethrowFailure();
    } catch (const Vantelo::OutOfMemoryException &) {
      sawOutOfMemory = true;
    } catch (...) {
    }
    EXPECT_EQ(sawOutOfMemory, c.outOfMemory) << c.name;

    // The same object runs again and the failure of the earlier run is gone.
    step.body = nullptr;
    step.Start();
    ASSERT_TRUE(RunLoopUntil([&] { return done == 2; })) << c.name;
    EXPECT_FALSE(step.Failed()) << c.name;
  }
}

TEST_F(Worker, AThreadThatCannotStartFailsTheRun) {
  class NoThread : public Step {
  protected:
    std::thread LaunchThread(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  } step;
  int done = 0;
  step.sig_done.connect([&] { ++done; });
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 1; }));
  EXPECT_TRUE(step.Failed());
  EXPECT_EQ(step.runs.load(), 0);
  EXPECT_FALSE(step.GetFailureMessage().empty());
}

TEST_F(Worker, ProgressShowsTheLatestWholeRecord) {
  auto notifier = LinuxProgressNotifier::Create();
  std::vector<ProgressInfo> seen;
  notifier->signal_progress.connect([&] { seen.push_back(notifier->GetProgress()); });
  Step step;
  step.body = [&](Step &) {
    notifier->SetProgress({"Merging", 0, 1});
    notifier->SetProgress({"", 40, 100});
  };
  int done = 0;
  step.sig_done.connect([&] { ++done; });
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 1; }));
  RunLoopUntil([&] { return !seen.empty() && seen.back().progress == 40; });
  ASSERT_FALSE(seen.empty());
  for (const auto &r : seen)  // never a mixture of the two records
    EXPECT_TRUE((r.message == "Merging" && r.progress == 0 && r.total == 1) ||
                (r.message.empty() && r.progress == 40 && r.total == 100));
  EXPECT_EQ(seen.back().progress, 40);
  EXPECT_DOUBLE_EQ(seen.back().Fraction(), 0.4);
}

// A worker floods the notifier while the main loop is busy elsewhere; the loop then destroys
// the worker from a done handler. Nothing may block.
TEST_F(Worker, AFloodOfRecordsWhileTheLoopIsBlockedDoesNotHang) {
  auto notifier = LinuxProgressNotifier::Create();
  int deliveries = 0;
  notifier->signal_progress.connect([&] { ++deliveries; });
  auto step = std::make_unique<Step>();
  std::promise<void> sent;
  auto sentFuture = sent.get_future();
  step->body = [&](Step &) {
    for (int i = 1; i <= 100000; ++i)
      notifier->SetProgress({"", i, 100000});
    sent.set_value();
  };
  bool destroyed = false;
  step->sig_done.connect([&] {
    step.reset();  // destroyed from its own done handler on the loop
    destroyed = true;
  });
  step->Start();
  ASSERT_EQ(sentFuture.wait_for(vantelo_test::WaitLimit()), std::future_status::ready);
  ASSERT_TRUE(RunLoopUntil([&] { return destroyed; }));
  RunLoopUntil([&] { return notifier->GetProgress().progress == 100000 && deliveries > 0; });
  EXPECT_EQ(notifier->GetProgress().progress, 100000);
  EXPECT_GE(deliveries, 1);
  EXPECT_LT(deliveries, 100);
}

TEST_F(Worker, ANotifierReleasedLastOnAWorkerIsDestroyedOnTheLoop) {
  auto notifier = LinuxProgressNotifier::Create();
  std::weak_ptr<LinuxProgressNotifier> watch = notifier;
  Step step;
  step.body = [&](Step &) {
    notifier->SetProgress({"last", 1, 1});
    notifier.reset();  // the worker holds the last reference
  };
  int done = 0;
  step.sig_done.connect([&] { ++done; });
  step.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return done == 1; }));
  EXPECT_TRUE(watch.expired());
  for (int i = 0; i < 10; ++i)  // the deferred destruction runs here
    Glib::MainContext::get_default()->iteration(false);
}

// Released on the loop's own thread just after a record was set: the wake-up is still on its
// way. It reaches no handler, and the object goes once it has arrived (the sanitizer build
// sees a lost dispatcher as a leak at exit).
TEST_F(Worker, ANotifierReleasedWithAWakeUpOnItsWayHearsNothingMore) {
  for (int round = 0; round < 3; ++round) {
    auto notifier = LinuxProgressNotifier::Create();
    int heard = 0;
    notifier->signal_progress.connect([&] { ++heard; });
    notifier->SetProgress({"late", 1, 1});
    notifier.reset();
    for (int i = 0; i < 20; ++i)
      Glib::MainContext::get_default()->iteration(false);
    EXPECT_EQ(heard, 0) << round;
  }
}

// A handler that lets go of the last reference inside the delivery and then runs the loop until
// it is idle (a progress dialog freed from a loop its own drawing runs, then a test pumping the
// loop): the signal and the dispatcher outlive the emission, nothing keeps the loop busy
// meanwhile, a record set during the delivery reaches nobody, and the object goes afterwards
// (the sanitizer build sees a signal destroyed inside its own emission as lost bookkeeping).
TEST_F(Worker, ANotifierReleasedInsideItsOwnDeliveryOutlivesIt) {
  for (bool recordDuringDelivery : {false, true}) {
    auto notifier = LinuxProgressNotifier::Create();
    std::weak_ptr<LinuxProgressNotifier> watch = notifier;
    int heard = 0, turns = 0;
    bool idle = false;
    notifier->signal_progress.connect([&] {
      ++heard;
      if (recordDuringDelivery)
        notifier->SetProgress({"again", 2, 2});
      notifier.reset();
      auto context = Glib::MainContext::get_default();
      while (context->pending() && ++turns < 100000)
        context->iteration(false);
      idle = !context->pending();
    });
    notifier->SetProgress({"once", 1, 1});
    ASSERT_TRUE(RunLoopUntil([&] { return heard >= 1; })) << recordDuringDelivery;
    EXPECT_TRUE(idle) << "the loop stayed busy inside the delivery (" << turns << " turns)";
    EXPECT_TRUE(watch.expired());
    for (int i = 0; i < 20; ++i)  // the deferred destruction runs here
      Glib::MainContext::get_default()->iteration(false);
    EXPECT_EQ(heard, 1) << recordDuringDelivery;
  }
}
