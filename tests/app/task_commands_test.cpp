// The commands on the running task and the saved session, through the
// dispatcher, with a task running in a real worker loop (scripted runner).

#include "app/task_commands.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <vector>

#include "command_fixture.h"
#include "kit/stop_signal.h"

namespace tidewell::app {
namespace {

using tidewell::testing::Reply;
using worker::FakeRun;
using worker::ReceiverState;

// The refusal texts are compared verbatim with the dispatcher's answers, so a changed wording
// fails these tests.
constexpr const char* kNoLongerActive =
    "This task is no longer active. Refresh before stopping another task.";
constexpr const char* kApprovalGone = "This approval request is no longer active.";
constexpr const char* kFinished = "The task already finished.";
constexpr const char* kTryAgain = "Cannot answer this approval request. Try again.";

// Ids run approval-1, approval-2 and so on, so a test names an approval by its number.
model::ApprovalRequest approval(int n) {
  return {"approval-" + std::to_string(n), "Run command " + std::to_string(n), "details"};
}

class TaskCommandsTest : public CommandFixture {
 protected:
  ~TaskCommandsTest() override {
    // Opens any latch still closed so a scripted run blocked on it returns before stop_worker; the
    // try_wait check keeps an already opened latch from being counted down again.
    for (std::latch* latch : {&read_one, &release}) {
      if (!latch->try_wait()) latch->count_down();
    }
    stop_worker();
  }

  // Claims task "t1" and waits until the worker shows it; the run plays
  // `script`.
  void run_task(worker::FakeRunner::Script script) {
    runner.script = std::move(script);
    service.queue(
        "POST", "/receiver/v1/claim",
        Reply::json(200,
                    R"({"task":{"id":"t1","title":"Fix it","agent":"codex","workspaceId":"shop",)"
                    R"("prompt":"do it","saveAgentHistory":true,"status":"running","claimToken":"ct"}})"));
    start(paired_state());
    run_pass();
    ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active.has_value(); }));
  }

  // True once the active task has `status` and shows exactly the approval `approval_id`, or, given
  // nullopt, shows none; retried through eventually.
  bool shows(const std::optional<std::string>& approval_id, const std::string& status) {
    return eventually([&](ReceiverState& s) {
      if (!s.view.active || s.view.active->status != status) return false;
      const auto& shown = s.view.active->approval;
      return approval_id ? shown && shown->id == *approval_id : !shown;
    });
  }

  model::JsonValue answer(const std::string& id, bool approve) { return {{"id", id}, {"approve", approve}}; }

  // Answers the run read, in order.
  std::vector<model::ApprovalAnswer> read_answers() {
    // Copies under answers_mutex because the run thread appends to `answers` under the same mutex.
    std::lock_guard lock(answers_mutex);
    return answers;
  }

  // What the scripted runs wait for; the scripts outlive a test body that
  // failed early, so they only touch the fixture.
  std::latch release{1};
  // read_one keeps a run from reading any answer until the test opens it; release keeps it from
  // returning.
  std::latch read_one{1};
  std::atomic<bool> stopped = false;
  std::mutex answers_mutex;
  std::vector<model::ApprovalAnswer> answers;
};

TEST_F(TaskCommandsTest, StopRaisesTheRunningTasksSignalAndAnswersNullWhilePressedAgain) {
  run_task([this](FakeRun& run) {
    auto outcome = run.wait_for_stop();
    stopped = true;
    release.wait();  // still being interrupted
    return outcome;
  });
  // Task ids are matched exactly: a capital or a trailing space is refused, and a refusal raises
  // no stop signal.
  EXPECT_EQ(call("stop_task", {{"taskId", "T1"}}), refused(kNoLongerActive));
  EXPECT_EQ(call("stop_task", {{"taskId", "t1 "}}), refused(kNoLongerActive));
  EXPECT_FALSE(with_state([](ReceiverState& s) { return s.stop_sender->stopped(); }));

  // The first stop raises the signal; the run sees it yet keeps going, so a second stop is still
  // answered and the task still shows running.
  EXPECT_EQ(call("stop_task", {{"taskId", "t1"}}), done());
  ASSERT_TRUE(eventually([this](ReceiverState&) { return stopped.load(); }));
  EXPECT_EQ(call("stop_task", {{"taskId", "t1"}}), done());
  EXPECT_TRUE(with_state([](ReceiverState& s) { return s.view.active->status == "running"; }));

  release.count_down();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return !s.view.active; }));
  // Once the run has returned and the task has left the view, the same id is refused.
  EXPECT_EQ(call("stop_task", {{"taskId", "t1"}}), refused(kNoLongerActive));
}

TEST_F(TaskCommandsTest, StopWithoutASignalOrWithoutListenersRefuses) {
  build(paired_state());
  auto [sender, receiver] = kit::make_stop_signal();
  with_state([](ReceiverState& s) {
    s.view.active =
        model::TaskView{"t1", "Fix it", "codex", "Shop", "running", "", true, false, 0, std::nullopt};
  });
  // An active task in the view with no stop_sender is refused as no active task; with a sender
  // whose receiver is gone, the task counts as finished.
  EXPECT_EQ(call("stop_task", {{"taskId", "t1"}}), refused("There is no active task."));
  receiver.reset();  // the run and its monitor have ended
  with_state([&stop = sender](ReceiverState& s) { s.stop_sender = stop; });
  EXPECT_EQ(call("stop_task", {{"taskId", "t1"}}), refused(kFinished));
}

TEST_F(TaskCommandsTest, ThreeApprovalsAreShownOneAfterAnotherAndEachAnswerReachesTheRun) {
  run_task([this](FakeRun& run) {
    // All three are sent at once: the first is shown and the other two wait in approval_queue.
    for (int n = 1; n <= 3; ++n) run.send(agents::ApprovalEvent{approval(n)});
    for (int n = 1; n <= 3; ++n) {
      auto got = run.answers.receive(run.stop.token());
      if (!got) break;
      std::lock_guard lock(answers_mutex);
      answers.push_back(*got);
    }
    release.wait();
    return agents::AgentOutcome::answer("done");
  });
  ASSERT_TRUE(shows("approval-1", "needs_approval"));
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.approval_queue.size() == 2; }));

  EXPECT_EQ(call("answer_approval", answer("approval-2", true)),
            refused(kApprovalGone));  // waiting, not shown
  EXPECT_EQ(call("answer_approval", answer("approval-1", true)), done());
  EXPECT_TRUE(shows("approval-2", "needs_approval"));
  EXPECT_EQ(call("answer_approval", answer("approval-1", true)),
            refused(kApprovalGone));  // answered by another click
  EXPECT_EQ(call("answer_approval", answer("approval-2", false)), done());
  EXPECT_TRUE(shows("approval-3", "needs_approval"));
  EXPECT_EQ(call("answer_approval", answer("approval-3", true)), done());
  EXPECT_TRUE(shows(std::nullopt, "running"));
  // After the last answer the view shows no approval and status goes back to running, so a repeat
  // is refused.
  EXPECT_EQ(call("answer_approval", answer("approval-3", true)), refused(kApprovalGone));

  ASSERT_TRUE(eventually([&](ReceiverState&) { return read_answers().size() == 3; }));
  // The run receives the answers in the order given, each with its approve flag.
  EXPECT_EQ(read_answers(), (std::vector<model::ApprovalAnswer>{
                                {"approval-1", true}, {"approval-2", false}, {"approval-3", true}}));
}

TEST_F(TaskCommandsTest, AFullAnswerChannelRefusesAndKeepsTheApprovalShownUntilTheRunReads) {
  run_task([this](FakeRun& run) {
    for (int n = 1; n <= 6; ++n) run.send(agents::ApprovalEvent{approval(n)});
    read_one.wait();
    auto got = run.answers.receive(run.stop.token());
    {
      std::lock_guard lock(answers_mutex);
      if (got) answers.push_back(*got);
    }
    release.wait();
    return agents::AgentOutcome::answer("done");
  });
  // Of six sent, one is shown and five wait; the run reads nothing until read_one opens.
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.approval_queue.size() == 5; }));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(call("answer_approval", answer("approval-" + std::to_string(n), true)), done());
  }
  // Four answers go through while the run reads none, so the answer channel holds four; the fifth
  // is refused, and approval-5 stays shown with only approval-6 left queued.
  EXPECT_EQ(call("answer_approval", answer("approval-5", true)), refused(kTryAgain));
  EXPECT_TRUE(shows("approval-5", "needs_approval"));
  EXPECT_EQ(with_state([](ReceiverState& s) { return s.approval_queue.size(); }), 1u);

  read_one.count_down();
  ASSERT_TRUE(eventually([&](ReceiverState&) { return read_answers().size() == 1; }));
  // After the run has read one answer there is room again, so the same approval is accepted and
  // the next one is shown.
  EXPECT_EQ(call("answer_approval", answer("approval-5", false)), done());
  EXPECT_TRUE(shows("approval-6", "needs_approval"));
}

TEST_F(TaskCommandsTest, AnApprovalOfATaskWithoutAnAnswerChannelIsRefused) {
  build(paired_state());
  with_state([](ReceiverState& s) {
    s.view.active =
        model::TaskView{"t1", "Fix it", "codex", "Shop", "needs_approval", "", true, false, 0, approval(1)};
  });
  // The shown id with no answer channel counts as finished; any other id is refused as gone before
  // the channel matters.
  EXPECT_EQ(call("answer_approval", answer("approval-1", true)), refused(kFinished));
  EXPECT_EQ(call("answer_approval", answer("approval-2", true)), refused(kApprovalGone));
}

TEST_F(TaskCommandsTest, OpeningTheSavedClaudeSessionAnswersItsRefusalsInOrder) {
  constexpr const char* kInstalling =
      "An application update is installing. Wait for the receiver to restart.";
  constexpr const char* kWait =
      "Wait for the current task or connection request before opening a saved session.";
  constexpr const char* kGone = "This saved Claude session is no longer available.";
  constexpr const char* kNotHere =
      "Opening a saved Claude session from the receiver is currently supported on macOS. Resume the saved "
      "session "
      "from Claude Code on this computer.";
  const model::TaskView task{"t9", "Other", "claude", "Shop", "running", "", true, false, 0, std::nullopt};
  const model::SavedAgentSession saved{"t1", "Fix it", "session-1", temp / "claude", temp / "shop"};

  struct Case {
    const char* name;
    bool installing;
    bool active;
    bool busy;
    bool stored;
    const char* task_id;
    const char* answer;
  };
  // The cases fix the order of refusals: an installing update beats all else, then a running task
  // or a busy receiver, then an exact id match of the saved session, and even a match is refused
  // on this platform.
  const Case cases[] = {
      {"installing beats everything", true, true, true, false, "t1", kInstalling},
      {"installing with a match", true, false, false, true, "t1", kInstalling},
      {"a running task", false, true, false, true, "t1", kWait},
      {"a connection request", false, false, true, true, "t1", kWait},
      {"nothing saved", false, false, false, false, "t1", kGone},
      {"letter case", false, false, false, true, "T1", kGone},
      {"leading space", false, false, false, true, " t1", kGone},
      {"trailing space", false, false, false, true, "t1 ", kGone},
      {"the saved session", false, false, false, true, "t1", kNotHere},
  };
  model::Persisted stored = paired_state();
  stored.last_agent_session = saved;
  build(stored);
  const std::string file_before = testing::read_whole_file(state_file());
  // Each case sets the four fields, then checks that the refusal changed neither busy nor the
  // saved session in memory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([&](ReceiverState& s) {
      s.update_installing = c.installing;
      s.busy = c.busy;
      s.view.active = c.active ? std::optional(task) : std::nullopt;
      s.persisted.last_agent_session = c.stored ? std::optional(saved) : std::nullopt;
    });
    EXPECT_EQ(call("open_claude_session", {{"taskId", c.task_id}}), refused(c.answer));
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.busy, c.busy);
      EXPECT_EQ(s.persisted.last_agent_session.has_value(), c.stored);
    });
  }
  // The state file is byte for byte what it was before any case ran.
  EXPECT_EQ(testing::read_whole_file(state_file()), file_before);
}

}  // namespace
}  // namespace tidewell::app
