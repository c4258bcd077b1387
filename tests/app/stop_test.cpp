/*
 * Drives stop_receiver on its own ManualClock in the `stopper` thread, beside a real worker loop
 * with a scripted runner, and checks what it leaves in the shared state, on disk and in
 * kit::Shutdown. A test builds or starts the receiver, calls start_stop, then moves stop_clock
 * with pass_time or cycles_until_exit; both wait until the stop task is blocked on the clock
 * before advancing it. The exit callback only counts calls, so tests read exit_requests and
 * shutdown.exit_allowed side by side.
 */
#include "app/stop.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "worker_fixture.h"

namespace tidewell::app {
namespace {

using namespace std::chrono_literals;
using tidewell::testing::Reply;
using worker::FakeRun;
using worker::ReceiverState;

std::string claimed_task() {
  return R"({"task":{"id":"t1","title":"","agent":"codex","workspaceId":"shop","prompt":"do it",)"
         R"("saveAgentHistory":false,"status":"running","claimToken":"ct"}})";
}

// The stop task on a clock of its own, beside a real worker loop with a
// scripted runner.
class StopTest : public worker::WorkerFixture {
 protected:
  ~StopTest() override {
    // Opens `release` before the join, so a scripted run still blocked on it can end while the
    // stop thread is waited for.
    release.count_down();
    if (stopper.joinable()) stopper.join();
  }

  void start_stop() {
    stopper = std::jthread([this] {
      stop_receiver(*shared, shutdown, stop_clock, StopTiming{}, [this] { ++exit_requests; });
    });
  }

  // Lets `period` pass for the stop task once it waits.
  void pass_time(kit::Clock::Duration period = 100ms) {
    // Waiting for one waiter first makes the advance land while the stop task sleeps, not before
    // it starts to wait.
    ASSERT_TRUE(stop_clock.wait_for_waiters(1));
    stop_clock.advance(period);
  }

  // Cycles the stop until it allows the exit (boundedly).
  bool cycles_until_exit() {
    // At most 1000 rounds; a round whose 100ms wait for the stop task times out advances nothing.
    // True only if exactly one exit request came.
    for (int i = 0; i < 1000 && exit_requests == 0; ++i) {
      if (stop_clock.wait_for_waiters(1, 100ms)) stop_clock.advance(100ms);
    }
    return exit_requests == 1;
  }

  // A task that runs until the test releases it, whatever the stop says.
  void run_task_until_released(bool heed_stop) {
    runner.script = [this, heed_stop](FakeRun& run) {
      if (heed_stop) run.wait_for_stop();
      release.wait();
      return agents::AgentOutcome::failure("Cancelled");
    };
    service.queue("POST", "/receiver/v1/claim", Reply::json(200, claimed_task()));
    start(paired_state());
    run_pass();
    ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active.has_value(); }));
  }

  kit::Shutdown shutdown;
  kit::ManualClock stop_clock;
  std::atomic<int> exit_requests = 0;
  std::latch release{1};
  std::jthread stopper;
};

TEST_F(StopTest, AnIdleReceiverSavesItsPauseAndAllowsTheExit) {
  build(paired_state());
  start_stop();
  ASSERT_TRUE(eventually([this](ReceiverState&) { return exit_requests == 1; }));
  EXPECT_TRUE(shutdown.exit_allowed);
  EXPECT_TRUE(on_disk().config.paused);
  with_state([](ReceiverState& s) {
    EXPECT_TRUE(s.persisted.config.paused);
    EXPECT_TRUE(s.force_heartbeat);
    EXPECT_EQ(s.view.connection, "Stopping receiver");
  });
}

TEST_F(StopTest, ARunningTaskIsStoppedAndTheExitWaitsUntilItHasEnded) {
  run_task_until_released(true);
  start_stop();
  // The stop first raises the running task's signal; three 100ms periods later the exit is still
  // held back, though the pause is already saved.
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.stop_sender && s.stop_sender->stopped(); }));
  for (int i = 0; i < 3; ++i) pass_time();
  EXPECT_EQ(exit_requests, 0);
  EXPECT_FALSE(shutdown.exit_allowed);
  EXPECT_TRUE(on_disk().config.paused);

  release.count_down();
  ASSERT_TRUE(cycles_until_exit());
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.view.active);
    EXPECT_FALSE(s.busy);
  });
  EXPECT_TRUE(shutdown.exit_allowed);
}

TEST_F(StopTest, ATaskThatNeverEndsIsLetThroughAfterTheLimitWithItsReceiptKept) {
  run_task_until_released(false);
  start_stop();
  // Under the default StopTiming, 59s is not yet enough; one more second reaches the limit, and
  // the exit comes while the task still shows active and its receipt t1/ct stays on disk.
  pass_time(59s);
  EXPECT_EQ(exit_requests, 0);
  pass_time(1s);
  ASSERT_TRUE(eventually([this](ReceiverState&) { return exit_requests == 1; }));
  model::Persisted disk = on_disk();
  EXPECT_EQ(disk.receipt, (model::Receipt{"t1", "ct"}));
  EXPECT_TRUE(disk.config.paused);
  EXPECT_TRUE(with_state([](ReceiverState& s) { return s.view.active.has_value(); }));
}

TEST_F(StopTest, TheLimitHoldsWhileAnotherHolderKeepsTheLock) {
  build(paired_state());
  // The test holds the shared mutex for its whole body, so the stop never gets the lock, yet the
  // exit is still allowed once the limit passes.
  std::unique_lock held(shared->mutex);
  // A limit of ten cycles.
  stopper = std::jthread([this] {
    stop_receiver(*shared, shutdown, stop_clock, StopTiming{100ms, 1s}, [this] { ++exit_requests; });
  });
  EXPECT_TRUE(cycles_until_exit());
  EXPECT_TRUE(shutdown.exit_allowed);
}

TEST_F(StopTest, TheEndTakesTheLockOnlyWithinItsLimit) {
  build(paired_state());
  kit::SystemClock real;
  // Uncontended, the lock is taken; with the mutex held here, a call from another thread gives up
  // after 10ms of the real clock and owns nothing.
  EXPECT_TRUE(lock_for_exit(*shared, real, 10ms).owns_lock());
  std::unique_lock held(shared->mutex);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return lock_for_exit(*shared, real, 10ms).owns_lock(); }).get());
}

TEST_F(StopTest, NothingChangesWhileAnUpdateInstallsNorDoesTheLimitApply) {
  build(paired_state());
  with_state([](ReceiverState& s) {
    s.update_installing = true;
    s.force_heartbeat = false;
    s.view.connection = "Installing";
  });
  start_stop();
  for (int i = 0; i < 3; ++i) pass_time();
  // While update_installing is set, 61s, past the default limit, passes with no exit and no
  // change; once cleared, the stop goes on and saves the pause.
  pass_time(61s);
  pass_time();
  EXPECT_EQ(exit_requests, 0);
  EXPECT_FALSE(on_disk().config.paused);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.config.paused);
    EXPECT_FALSE(s.force_heartbeat);
    EXPECT_EQ(s.view.connection, "Installing");
    s.update_installing = false;
  });
  ASSERT_TRUE(cycles_until_exit());
  EXPECT_TRUE(on_disk().config.paused);
}

TEST_F(StopTest, AnExitTheUpdateAllowedEndsTheStopWithoutAnotherRequest) {
  build(paired_state());
  with_state([](ReceiverState& s) { s.update_installing = true; });
  start_stop();
  pass_time();
  ASSERT_TRUE(stop_clock.wait_for_waiters(1));
  // Setting exit_allowed before the next tick lets the stop thread return on its own, so the join
  // ends with the callback never run.
  shutdown.exit_allowed = true;
  stop_clock.advance(100ms);
  stopper.join();
  EXPECT_EQ(exit_requests, 0);
}

TEST(ExitRequestTest, OnlyTheFirstRequestStartsTheStopAndOnlyARestartPassesEarly) {
  int stops = 0;
  auto start = [&] { ++stops; };
  kit::Shutdown shutdown;
  // A first request starts the stop once and returns false; repeating it returns false and starts
  // nothing more.
  EXPECT_FALSE(on_exit_request(shutdown, {}, start));
  EXPECT_TRUE(shutdown.exit_requested);
  EXPECT_FALSE(on_exit_request(shutdown, {}, start));
  EXPECT_TRUE(on_exit_request(shutdown, {0, true}, start));
  EXPECT_EQ(stops, 1);
  shutdown.exit_allowed = true;
  EXPECT_TRUE(on_exit_request(shutdown, {}, start));
  EXPECT_EQ(stops, 1);

  kit::Shutdown restarting;
  // On a fresh Shutdown, {0, true} returns true yet still marks the request and starts the stop.
  EXPECT_TRUE(on_exit_request(restarting, {0, true}, start));
  EXPECT_TRUE(restarting.exit_requested);
  EXPECT_EQ(stops, 2);
}

}  // namespace
}  // namespace tidewell::app
