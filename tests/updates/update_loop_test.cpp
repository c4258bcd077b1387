// The update loop on a manual clock, the install gate, and the two update
// commands.

#include <gtest/gtest.h>

#include <future>

#include "kit/clock.h"
#include "support/test_service/exchange.h"
#include "update_fixture.h"
#include "updates/install_gate.h"
#include "updates/update_check.h"
#include "updates/update_commands.h"

namespace tidewell::updates {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using Change = std::function<void(worker::ReceiverState&)>;

// The same sentence the check test expects while automatic updates are on.
constexpr const char* kAvailableMessage =
    "A signed update is available. It will install when the receiver is idle and all task results have been "
    "delivered.";

model::TaskView a_task() {
  model::TaskView task;
  task.id = "t1";
  task.status = "needs_approval";
  return task;
}

// Each makes the receiver busy for an installation.
const std::vector<std::pair<const char*, Change>>& blockers() {
  // Later tests pick entries by index: 8 is the waiting approval, 10 the receipt, 11 the pending
  // report and 12 the queued catalog sync.
  static const std::vector<std::pair<const char*, Change>> list = {
      {"installing", [](worker::ReceiverState& s) { s.update_installing = true; }},
      {"busy", [](worker::ReceiverState& s) { s.busy = true; }},
      {"scanning agents", [](worker::ReceiverState& s) { s.view.scanning_agents = true; }},
      {"scanning projects", [](worker::ReceiverState& s) { s.view.scanning_projects = true; }},
      {"opening the connection", [](worker::ReceiverState& s) { s.view.loading_connection = true; }},
      {"a task shown", [](worker::ReceiverState& s) { s.view.active = a_task(); }},
      {"a task's stop",
       [](worker::ReceiverState& s) { s.stop_sender.emplace(kit::make_stop_signal().first); }},
      {"a task's answers",
       [](worker::ReceiverState& s) {
         // Only the sender half of a capacity-4 channel is kept; its presence alone blocks.
         s.approval_answer_sender.emplace(kit::make_channel<model::ApprovalAnswer>(4).first);
       }},
      {"a waiting approval",
       [](worker::ReceiverState& s) {
         s.approval_queue.push_back({"approval-2", "Run", ""});
       }},
      {"a claim", [](worker::ReceiverState& s) { s.persisted.pending_claim = "claim-1"; }},
      {"a receipt",
       [](worker::ReceiverState& s) {
         s.persisted.receipt = model::Receipt{"t1", "tok"};
       }},
      {"a pending report",
       [](worker::ReceiverState& s) {
         s.persisted.pending_report = model::Report{"tok", "completed", "done", std::nullopt};
       }},
      {"a queued catalog sync",
       [](worker::ReceiverState& s) {
         s.persisted.project_catalog_sync = model::CatalogSync{"op-1", 1, {}, {}};
       }},
  };
  return list;
}

TEST(InstallGate, EachOutboxTaskOrRequestBlocksAndAKeptSearchReportDoesNot) {
  worker::ReceiverState idle = worker::make_receiver_state(model::default_persisted());
  idle.view.scanning_agents = false;
  EXPECT_FALSE(install_blocked(idle));
  for (const auto& [name, block] : blockers()) {
    worker::ReceiverState state = idle;
    block(state);
    EXPECT_TRUE(install_blocked(state)) << name;
  }
  worker::ReceiverState searched = idle;
  // A kept search report is not among the blockers, unlike the other persisted outbox entries.
  searched.persisted.pending_project_search_report = model::PendingSearchReport{};
  EXPECT_FALSE(install_blocked(searched));
}

class UpdateLoopTest : public UpdateFixture {
 protected:
  ~UpdateLoopTest() override { stop_loop(); }

  void start_loop() {
    // Waiting until the loop sleeps once guarantees its first pass has finished before the test
    // looks.
    loop = std::jthread([this](std::stop_token stop) { update_loop(*context, clock, stop); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  void stop_loop() {
    // The destructor runs this before the fixture's destructor joins tasks; joinable is false for
    // a loop never started or already joined.
    loop.request_stop();
    if (loop.joinable()) loop.join();
  }
  // Moves the clock on by `period` and waits until the loop sleeps again.
  void pass_time(kit::Clock::Duration period) {
    clock.advance(period);
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  std::size_t checks() const { return service.requests_to("GET", kManifestPath).size(); }

  kit::ManualClock clock;
  std::jthread loop;
};

TEST_F(UpdateLoopTest, ChecksAtOnceThenSixHoursAfterACompletedCheckAndRetriesARefusedOneAtTheNextTick) {
  service.handle("GET", kManifestPath, [](const testing::Request&) { return Reply::json(500, "{}"); });
  // The first pass finds the operation lock held and so cannot check.
  std::unique_lock held(service_state.operation);  // another operation runs: the first check is refused
  start_loop();
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(status().phase, "idle");

  held.unlock();
  // At 60 s the refused check is retried and completes, reaching the 500 answer as an error.
  pass_time(60s);
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(status().phase, "error");

  // Completed, though failed: the next check comes six hours after it.
  pass_time(60s);
  EXPECT_EQ(checks(), 1u);
  // The error check ran at 60 s. 120 s plus 21480 s reaches 21600 s, still short of 60 + 21600 =
  // 21660 s; the last 60 s brings the second check.
  pass_time(21480s);
  EXPECT_EQ(checks(), 1u);
  pass_time(60s);
  EXPECT_EQ(checks(), 2u);
}

TEST_F(UpdateLoopTest, WithAutomaticUpdatesOffNothingIsCheckedOrInstalledWhileTheCommandsStillWork) {
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  ASSERT_TRUE(run_update_check(*context));
  change_state([](worker::ReceiverState& s) { s.persisted.config.automatic_updates = false; });
  start_loop();
  // Three six-hour periods pass with only the manual check counted.
  for (int i = 0; i < 3; ++i) pass_time(21600s);
  EXPECT_EQ(checks(), 1u);
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());

  ASSERT_TRUE(check_for_updates(*context));
  // The commands queue tasks on jthreads; join_tasks waits for them before the result is read.
  join_tasks();
  EXPECT_EQ(checks(), 2u);
  EXPECT_EQ(status().message,
            "An update is available. Install it when you are ready; the receiver will restart.");
  ASSERT_TRUE(install_update(*context));
  join_tasks();
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
}

TEST_F(UpdateLoopTest, InstallsOnlyWhenIdleAndAtTheFirstTickAfterTheReceiverBecameIdle) {
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  const std::pair<const char*, Change> cases[] = {
      blockers()[10],  // a receipt
      blockers()[11],  // a pending report
      blockers()[12],  // a queued catalog sync
      blockers()[8],   // a waiting approval
  };
  for (const auto& [name, block] : cases) {
    SCOPED_TRACE(name);
    stop_loop();
    testing::write_whole_file(program(), old_program);
    restarts = 0;
    worker::ReceiverState fresh = worker::make_receiver_state(model::default_persisted());
    fresh.view.scanning_agents = false;
    block(fresh);
    // Replaces the whole state; the loop's first pass then checks at once, finds the offer again
    // and shows it as available.
    change_state([&](worker::ReceiverState& s) { s = fresh; });
    const std::size_t downloads = service.requests_to("GET", kPackagePath).size();

    start_loop();
    EXPECT_EQ(status().phase, "available");
    EXPECT_EQ(status().message, kAvailableMessage);
    pass_time(60s);
    EXPECT_EQ(status().phase, "available");
    EXPECT_EQ(service.requests_to("GET", kPackagePath).size(), downloads);
    EXPECT_EQ(restarts, 0);

    change_state([](worker::ReceiverState& s) {
      worker::ReceiverState idle = worker::make_receiver_state(model::default_persisted());
      idle.view.scanning_agents = false;
      // Keeps the available status, so the next tick installs from an idle state.
      idle.view.update = s.view.update;
      s = std::move(idle);
    });
    pass_time(60s);
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
  }

  // A kept search report alone does not hold the installation back.
  stop_loop();
  testing::write_whole_file(program(), old_program);
  restarts = 0;
  change_state([](worker::ReceiverState& s) {
    s.update_installing = false;
    // Clears the flag the previous installation set; with only the search report kept, the loop's
    // first pass installs.
    s.persisted.pending_project_search_report = model::PendingSearchReport{};
  });
  start_loop();
  EXPECT_EQ(restarts, 1);
}

TEST_F(UpdateLoopTest, CommandsRefuseWhatCannotStartAndTheirTasksShowWhatWasRefused) {
  // A check that waits for the test to let its manifest go.
  std::promise<void> release;
  // Shared so the handler and the test can both refer to it; the manifest answer waits until the
  // test sets the value.
  std::shared_future<void> released = release.get_future().share();
  const std::string manifest =
      manifest_json("0.1.11", package_url(), key.sign(new_program, "version:0.1.11"));
  service.handle("GET", kManifestPath, [&](const testing::Request&) {
    released.wait();
    return Reply::json(200, manifest);
  });
  serve_package(Reply::json(200, new_program));

  ASSERT_TRUE(check_for_updates(*context));
  // The request has reached the service, so the check is in flight when the commands below run.
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(status().phase, "checking");
  EXPECT_EQ(status().message, "Checking for a newer receiver version\u2026");
  // "Checking for a newer receiver version" has 37 bytes, and the ellipsis U+2026 takes 3 more in
  // UTF-8: 40.
  EXPECT_EQ(status().message.size(), 40u);
  auto again = check_for_updates(*context);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "An update check is already running.");
  auto early = install_update(*context);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Check for an available update first.");
  release.set_value();
  join_tasks();
  EXPECT_EQ(status().phase, "available");

  // The person's installation refused inside its task: the sentence is shown
  // under the phase it had.
  {
    std::lock_guard held(service_state.operation);
    // The command itself is accepted; its task meets the held lock, keeps the phase and replaces
    // only the message.
    ASSERT_TRUE(install_update(*context));
    join_tasks();
  }
  EXPECT_EQ(status().phase, "available");
  EXPECT_EQ(status().message, "An update operation is already running.");

  // A task claimed after the command answered.
  change_state([](worker::ReceiverState& s) { s.persisted.receipt = model::Receipt{"t1", "tok"}; });
  // Runs the task directly, as if the receipt had been claimed after the command answered, and
  // only the sentence changes.
  install_update_task(*context);
  EXPECT_EQ(status().phase, "available");
  EXPECT_EQ(status().message,
            "Wait for the current task, connection request, or result delivery before installing an update.");
  auto busy = install_update(*context);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            "Wait for the current task, connection request, or result delivery before installing an update.");
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());

  change_state([](worker::ReceiverState& s) { s.update_installing = true; });
  auto installing = check_for_updates(*context);
  ASSERT_FALSE(installing);
  EXPECT_EQ(installing.error(), "An application update is installing. Wait for the receiver to restart.");
  join_tasks();
  // Only the first command's check reached the service.
  EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateLoopTest, TheLoopEndsAtTheFirstPassAfterTheExitRequest) {
  service.handle("GET", kManifestPath, [](const testing::Request&) { return Reply::json(204, ""); });
  start_loop();
  EXPECT_EQ(status().phase, "upToDate");
  shutdown.exit_requested = true;
  // The advance wakes the loop, which sees the exit request on that pass and returns.
  clock.advance(60s);
  loop.join();  // ends without a stop request
  EXPECT_EQ(checks(), 1u);
}

}  // namespace
}  // namespace tidewell::updates
