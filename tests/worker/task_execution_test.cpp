/*
 * Tests for how the receiver worker claims, runs, refuses and reports tasks. Each test queues
 * replies on the loopback test service, starts a real worker loop from a paired state, and moves
 * it on with the manual clock. It then checks three things: the report bodies the service
 * received, the state file on disk, and the live `ReceiverState`. `task_json` builds claim replies
 * and `report_body` builds the exact report text expected. `HeldCheckTest` holds a task check open
 * to test stopping. The last test forks a separate worker host and kills it mid-run to test
 * recovery on restart.
 */
#include "worker/task_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>

#include "worker/task_commands.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Request;

// API paths that requests are matched against; the task and report paths carry the id "t1" that
// `task_json` gives by default.
constexpr const char* kClaimPath = "/receiver/v1/claim";
constexpr const char* kReportPath = "/receiver/v1/tasks/t1/report";
constexpr const char* kTaskPath = "/receiver/v1/tasks/t1";

// A claimable task, changed by `change`.
std::string task_json(const std::function<void(nlohmann::json&)>& change = {}) {
  // Defaults make the task claimable: status "running", claim token "ct" (the token every expected
  // receipt and report carries), and an empty title, for which the tests expect the session name
  // "Tidewell · do it".
  nlohmann::json task = {{"id", "t1"},          {"title", ""},         {"agent", "codex"},
                         {"workspaceId", "shop"}, {"prompt", "do it"},   {"saveAgentHistory", true},
                         {"status", "running"},  {"claimToken", "ct"}};
  // `change` runs after the defaults, so it can overwrite or erase any field, as the missing-token
  // test does with `erase("claimToken")`.
  if (change) change(task);
  // The task is wrapped under "task", the shape of a claim reply.
  return nlohmann::json{{"task", task}}.dump();
}

// Builds the exact body of an expected report; nlohmann::json's default object keeps keys sorted,
// so the text always reads claimToken, error, output, status.
std::string report_body(const std::string& status, const std::string& output, const char* error) {
  nlohmann::json body = {{"claimToken", "ct"}, {"status", status}, {"output", output}};
  // A null `error` must become JSON null, not a missing key, because bodies are compared as whole
  // strings.
  body["error"] = error ? nlohmann::json(error) : nlohmann::json(nullptr);
  return body.dump();
}

// Adds claiming, delivery waits and report reading to the worker fixture; every test here uses it.
class TaskExecutionTest : public WorkerFixture {
 protected:
  // The receiver claims `task` on the first pass.
  void start_with_task(const std::string& task, model::Persisted state) {
    // Queued, so only the first claim gets this task.
    service.queue("POST", kClaimPath, Reply::json(200, task));
    start(std::move(state));
  }
  // Same as above, using the default paired state.
  void start_with_task(const std::string& task) { start_with_task(task, paired_state()); }

  // Waits until the task's final report has been confirmed.
  bool delivered() {
    // Two waits in order: first for a report that is neither a "running" nor a "needs_approval"
    // status update, that is the final one, then for the receipt to be dropped and the worker
    // idle, which shows the reply was processed.
    return service.wait_until([](const std::vector<Request>& requests) {
             for (const auto& r : requests) {
               // The substring match relies on `dump()` writing compact JSON without spaces.
               if (r.path == kReportPath && r.body.find("\"status\":\"running\"") == std::string::npos &&
                   r.body.find("\"status\":\"needs_approval\"") == std::string::npos) {
                 return true;
               }
             }
             return false;
           }) &&
           eventually([](ReceiverState& s) { return !s.persisted.receipt && !s.busy; });
  }

  // Bodies are returned in the order the service received them.
  std::vector<std::string> report_bodies() {
    std::vector<std::string> out;
    for (const auto& r : service.requests_to("POST", kReportPath)) out.push_back(r.body);
    return out;
  }

  // Lets the run loop's next tick come.
  void next_tick() {
    // Unlike `run_pass`, this does not wait for the loop to sleep again afterwards, so it also
    // works while a pass is blocked.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(4s);
  }
};

// The claim id must be on disk before the request leaves, must survive an unanswered claim, and
// must be replaced once a claim is answered.
TEST_F(TaskExecutionTest, TheClaimIdIsSavedBeforeItIsSentAndReusedUntilAnswered) {
  std::vector<std::string> sent_ids;
  std::vector<std::optional<std::string>> stored_ids;
  auto record = [&](const Request& r) {
    sent_ids.push_back(nlohmann::json::parse(r.body).at("claimId").get<std::string>());
    // Reads the file inside the handler, so it records what was stored at the moment the request
    // arrived.
    stored_ids.push_back(on_disk().pending_claim);
  };
  service.queue("POST", kClaimPath, [&](const Request& r) {
    record(r);
    // A 503 leaves the claim unanswered, so the next claim should reuse its id.
    return Reply::json(503, R"({"error":{"message":"Busy."}})");
  });
  service.queue("POST", kClaimPath, [&](const Request& r) {
    record(r);
    // An answered claim with no task; the claim after it should carry a fresh id.
    return Reply::json(200, R"({"task":null})");
  });
  // `handle` rather than `queue`: every later claim gets this reply.
  service.handle("POST", kClaimPath, [&](const Request& r) {
    record(r);
    return Reply::json(200, "{}");
  });
  start(paired_state());
  run_pass();
  // The message from the service's error body becomes the view's error.
  EXPECT_EQ(with_state([](auto& s) { return s.view.error; }), "Busy.");
  for (int i = 0; i < 4; ++i) run_pass();  // 20 s: the second claim, 16 s after the first
  for (int i = 0; i < 4; ++i) run_pass();  // 36 s: the third
  ASSERT_EQ(sent_ids.size(), 3u);
  // 36 characters, the length of a hyphenated UUID in text form.
  EXPECT_EQ(sent_ids[0].size(), 36u);
  EXPECT_EQ(stored_ids[0], sent_ids[0]);
  EXPECT_EQ(sent_ids[1], sent_ids[0]);
  EXPECT_NE(sent_ids[2], sent_ids[0]);
  EXPECT_EQ(stored_ids[2], sent_ids[2]);
  // Once the third claim was answered, no pending claim remains stored.
  EXPECT_FALSE(on_disk().pending_claim);
}

TEST_F(TaskExecutionTest, ARunnableTaskRunsAndItsResultIsDeliveredThroughTheOutbox) {
  model::Persisted state = paired_state();
  // Checked below to reach the run request unchanged as `codex_model`.
  state.config.codex_model = "gpt-5";
  std::optional<model::Persisted> at_start;
  // Holds the scripted agent open so the live view can be checked mid-run.
  std::latch seen(1);
  runner.script = [&](FakeRun& run) {
    // The file as the agent starts: the receipt must already be saved.
    at_start = on_disk();
    run.send(agents::StatusEvent{"Starting Codex"});
    run.send(agents::OutputEvent{"do"});
    run.send(agents::OutputEvent{"ne"});
    seen.wait();
    return agents::AgentOutcome::answer("done");
  };
  std::optional<model::Persisted> at_report;
  service.queue("POST", kReportPath, [&](const Request&) {
    // Captured while the report is being handled, to show the report was written to disk before it
    // was sent.
    at_report = on_disk();
    return Reply::json(200, R"({"id":"t1","agent":"codex","workspaceId":"shop","prompt":"p","status":"completed"})");
  });
  start_with_task(task_json(), state);
  run_pass();

  ASSERT_TRUE(eventually([](ReceiverState& s) {
    // Output events are concatenated ("do" + "ne"), while the connection line shows the latest
    // status event.
    return s.view.active && s.view.active->output == "done" && s.view.connection == "Starting Codex";
  }));
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.active->title, "Tidewell · do it");
    // The workspace label comes from the configured folder's display name "Shop".
    EXPECT_EQ(s.view.active->workspace, "Shop");
    EXPECT_EQ(s.view.active->status, "running");
    EXPECT_FALSE(s.busy);
  });
  seen.count_down();
  ASSERT_TRUE(delivered());

  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->receipt, (model::Receipt{"t1", "ct"}));
  auto requests = runner.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Executable from the detected agent list, workspace path from the configured folder.
  EXPECT_EQ(requests[0].executable, temp / "codex");
  EXPECT_EQ(requests[0].workspace, temp / "shop");
  EXPECT_EQ(requests[0].codex_model, "gpt-5");
  EXPECT_EQ(requests[0].session_name, "Tidewell · do it");
  EXPECT_EQ(requests[0].prompt, "do it");
  EXPECT_EQ(requests[0].kind, model::AgentKind::codex);

  ASSERT_TRUE(at_report);
  // The pending report holds the same status and output that were sent.
  EXPECT_EQ(at_report->pending_report, (model::Report{"ct", "completed", "done", std::nullopt}));
  EXPECT_EQ(report_bodies(), std::vector<std::string>{R"({"claimToken":"ct","error":null,"output":"done","status":"completed"})"});
  model::Persisted disk = on_disk();
  EXPECT_FALSE(disk.receipt);
  EXPECT_FALSE(disk.pending_report);
  EXPECT_FALSE(disk.pending_claim);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.view.active);
    EXPECT_EQ(s.view.last_result, "completed");
  });
}

TEST_F(TaskExecutionTest, RefusedTasksAreReportedWithTheirReasonAndNeverRun) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> task;
    // Runs inside the claim handler, after the claim was sent but before its reply is read, so the
    // change is made while the claim is in flight.
    std::function<void()> before_claim_reply;  // runs as the claim arrives
    const char* status;
    const char* error;
  };
  auto nothing = [] {};
  // Shared by the two cases where the service's own task state forbids running it.
  const char* finished = "This task was cancelled or already finished. It was not executed again.";
  const char* prompt = "Task prompt is empty or exceeds 32 KiB.";
  const Case cases[] = {
      {"paused meanwhile", {},
       [this] { with_state([](ReceiverState& s) { s.persisted.config.paused = true; }); }, "failed",
       "The receiver was paused before this task started."},
      {"not running", [](auto& t) { t["status"] = "queued"; }, nothing, "failed", finished},
      {"cancelled", [](auto& t) { t["cancelRequested"] = true; }, nothing, "cancelled", finished},
      {"unknown folder", [](auto& t) { t["workspaceId"] = "gone"; }, nothing, "failed",
       "This project folder is no longer shared by this computer."},
      {"folder replaced by a link", {},
       [this] {
         // The path "shop" stays, but it now resolves through a symlink to another directory.
         std::filesystem::rename(temp / "shop", temp / "elsewhere");
         std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "shop");
       },
       "failed", "The project folder changed since it was approved. Select it again on this computer."},
      {"missing folder", {}, [this] { std::filesystem::remove(temp / "shop"); }, "failed",
       "This project folder is unavailable."},
      {"unusable agent", [](auto& t) { t["agent"] = "claude"; }, nothing, "failed",
       "The selected agent executable is unavailable on this computer."},
      {"agent foo", [](auto& t) { t["agent"] = "foo"; }, nothing, "failed",
       "The selected agent executable is unavailable on this computer."},
      {"blank prompt", [](auto& t) { t["prompt"] = " \n\t\u3000"; }, nothing, "failed", prompt},
      {"prompt of 32769 bytes", [](auto& t) { t["prompt"] = std::string(32769, 'p'); }, nothing, "failed", prompt},
      {"Antigravity without history",
       [](auto& t) {
         t["agent"] = "antigravity";
         // With Antigravity detected (see below), the only reason for refusal left is the history
         // setting.
         t["saveAgentHistory"] = false;
       },
       nothing, "failed", "Antigravity does not support temporary task history in this receiver."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset the folders each case, since some cases remove, rename or replace "shop".
    std::filesystem::remove_all(temp / "shop");
    std::filesystem::remove_all(temp / "elsewhere");
    std::filesystem::create_directories(temp / "shop");
    service.queue("POST", kClaimPath, [&](const Request&) {
      c.before_claim_reply();
      return Reply::json(200, task_json(c.task));
    });
    start(paired_state());
    with_state([&](ReceiverState& s) {
      // Lists Antigravity as detected, pointing at the fixture's codex file, so its case fails on
      // history rather than on a missing executable.
      s.view.agents.push_back({"antigravity", "detected", temp / "codex", "1", "signed_in", std::nullopt, "path"});
    });
    run_pass();
    ASSERT_TRUE(delivered());
    // Each case ends with the worker stopped before the next `start` builds new state.
    stop_worker();
    auto bodies = report_bodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back(), report_body(c.status, "", c.error));
    // A refused task never reaches the runner.
    EXPECT_TRUE(runner.requests().empty());
  }
  // Exactly one report per case across the whole loop, so no refusal was reported twice.
  EXPECT_EQ(report_bodies().size(), std::size(cases));
}

TEST_F(TaskExecutionTest, APromptOfExactly32KiBRuns) {
  // 32768 bytes, exactly 32 KiB, is the largest prompt that runs.
  start_with_task(task_json([](auto& t) { t["prompt"] = std::string(32768, 'p'); }));
  run_pass();
  ASSERT_TRUE(delivered());
  EXPECT_EQ(runner.requests().size(), 1u);
}

// A task whose id no request can name could never be reported: it never
// runs and nothing of it is kept, and the next claim comes on its usual
// schedule under a new id. Every other id runs, however odd, and is reported
// under its encoded path.
TEST_F(TaskExecutionTest, ATaskWhoseIdNamesNoRequestPathIsRefusedBeforeItsReceipt) {
  struct Case {
    const char* id;
    const char* report_path;  // null: refused
  };
  const Case cases[] = {
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"...", "/receiver/v1/tasks/%2E%2E%2E/report"},
      {"%2e", "/receiver/v1/tasks/%252e/report"},
      {"a/..", "/receiver/v1/tasks/a%2F%2E%2E/report"},
  };
  // The claim id of every claim sent so far, in order.
  auto claim_ids = [this] {
    std::vector<std::string> ids;
    for (const auto& r : service.requests_to("POST", kClaimPath)) {
      ids.push_back(nlohmann::json::parse(r.body).at("claimId").get<std::string>());
    }
    return ids;
  };
  // Counts any request under the tasks path: checks and reports alike.
  auto task_requests = [this] {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.path.starts_with("/receiver/v1/tasks") ? 1 : 0;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id + "\"");
    std::size_t runs_before = runner.requests().size();
    std::size_t claims_before = claim_ids().size();
    std::size_t task_requests_before = task_requests();
    service.queue("POST", kClaimPath, Reply::json(200, task_json([&](auto& t) { t["id"] = c.id; })));
    if (c.report_path) {
      // Answers the encoded report path, so the odd id's run can complete.
      service.handle("POST", c.report_path, [](const Request&) {
        return Reply::json(200, R"({"id":"t","agent":"codex","workspaceId":"shop","prompt":"p","status":"completed"})");
      });
    }
    start(paired_state());
    run_pass();
    if (c.report_path) {
      ASSERT_TRUE(service.wait_until([&](const std::vector<Request>& requests) {
        return std::any_of(requests.begin(), requests.end(), [&](const Request& r) { return r.path == c.report_path; });
      }));
      EXPECT_TRUE(eventually([](ReceiverState& s) { return !s.persisted.receipt && !s.busy; }));
      // An odd but nameable id runs exactly once.
      EXPECT_EQ(runner.requests().size(), runs_before + 1);
      stop_worker();
      continue;
    }
    with_state([](ReceiverState& s) {
      EXPECT_FALSE(s.persisted.receipt);
      EXPECT_FALSE(s.persisted.pending_claim);
      EXPECT_FALSE(s.busy);
      EXPECT_FALSE(s.view.active);
      EXPECT_EQ(s.view.error,
                "Tidewell sent a task this receiver cannot answer: its id is empty, \".\" or \"..\". Nothing was run.");
    });
    model::Persisted disk = on_disk();
    EXPECT_FALSE(disk.receipt);
    EXPECT_FALSE(disk.pending_claim);
    for (int i = 0; i < 4; ++i) run_pass();  // 20 s: the next claim, 16 s after the first
    auto ids = claim_ids();
    // Two claims since this case began: the one that brought the refused task and the next
    // scheduled one.
    ASSERT_EQ(ids.size(), claims_before + 2);
    // The refused task's claim counts as answered, so the next claim carries a new id.
    EXPECT_NE(ids[claims_before + 1], ids[claims_before]);
    EXPECT_EQ(runner.requests().size(), runs_before);
    // Nothing at all was sent under the tasks path for the refused id.
    EXPECT_EQ(task_requests(), task_requests_before);
    stop_worker();
  }
}

TEST_F(TaskExecutionTest, ATaskWithoutClaimTokenPausesReceivingAndReportsNothing) {
  start_with_task(task_json([](auto& t) { t.erase("claimToken"); }));
  run_pass();
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.receipt);
    // A missing claim token pauses receiving, both in memory and on disk.
    EXPECT_TRUE(s.persisted.config.paused);
    EXPECT_EQ(s.view.error, "Task is missing its claim receipt. Nothing was executed; receiving is paused.");
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.force_heartbeat);
  });
  EXPECT_TRUE(on_disk().config.paused);
  run_pass();
  EXPECT_TRUE(service.requests_to("POST", kReportPath).empty());
  // Two passes send two heartbeats; nothing is reported for the task.
  EXPECT_EQ(service.requests_to("POST", "/receiver/v1/heartbeat").size(), 2u);
  EXPECT_TRUE(runner.requests().empty());
}

TEST_F(TaskExecutionTest, ApprovalsAreShownOneAtATimeAndTheMonitorReportsTheStatusInEffect) {
  std::vector<model::ApprovalAnswer> answers;
  runner.script = [&](FakeRun& run) {
    run.send(agents::ApprovalEvent{{"approval-1", "Run tests", "npm test"}});
    run.send(agents::ApprovalEvent{{"approval-2", "Edit file", "src/a.ts"}});
    // The agent blocks until both approvals are answered and records the answers in order.
    for (int i = 0; i < 2; ++i) answers.push_back(*run.answers.receive());
    return agents::AgentOutcome::answer("done");
  };
  start_with_task(task_json());
  run_pass();
  // The first approval is shown while the second waits in the queue.
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.approval_queue.size() == 1; }));
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.active->status, "needs_approval");
    EXPECT_EQ(s.view.active->approval->id, "approval-1");
  });
  // The monitor's next tick reports "needs_approval" as the status in effect.
  next_tick();
  ASSERT_TRUE(service.wait_until([](const auto& requests) {
    for (const auto& r : requests) {
      if (r.path == kReportPath) return true;
    }
    return false;
  }));
  EXPECT_EQ(report_bodies()[0], report_body("needs_approval", "", nullptr));

  // Answering the shown approval brings the queued one forward.
  ASSERT_TRUE(answer_approval(*shared, "approval-1", true).ok());
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.active->approval->id, "approval-2");
    EXPECT_EQ(s.view.active->status, "needs_approval");
  });
  // An approval already answered cannot be answered again.
  EXPECT_EQ(answer_approval(*shared, "approval-1", true).error(), "This approval request is no longer active.");
  ASSERT_TRUE(answer_approval(*shared, "approval-2", false).ok());
  ASSERT_TRUE(delivered());
  // The agent receives both answers in order, with the approve or deny choice each was given.
  EXPECT_EQ(answers, (std::vector<model::ApprovalAnswer>{{"approval-1", true}, {"approval-2", false}}));
}

TEST_F(TaskExecutionTest, AutomaticApprovalAnswersAtOnceUntilTheAnswersBackUp) {
  model::Persisted state = paired_state();
  // Auto-approval is switched on for Codex only.
  state.config.auto_approve_agents = {"codex"};
  std::latch seen(1);
  runner.script = [&](FakeRun& run) {
    // The script sends five approvals and never reads the answers, so the answers back up.
    for (int i = 1; i <= 5; ++i) run.send(agents::ApprovalEvent{{"approval-" + std::to_string(i), "t", "d"}});
    seen.wait();
    return agents::AgentOutcome::answer("done");
  };
  start_with_task(task_json(), state);
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->approval.has_value(); }));
  with_state([](ReceiverState& s) {
    EXPECT_TRUE(s.view.active->auto_approve);
    // The test expects four approvals answered automatically and the fifth left for the person.
    EXPECT_EQ(s.view.active->auto_approved_actions, 4u);
    EXPECT_EQ(s.view.active->approval->id, "approval-5");
    EXPECT_EQ(s.view.active->status, "needs_approval");
  });
  seen.count_down();
  ASSERT_TRUE(delivered());
}

TEST_F(TaskExecutionTest, AClaimIsTriedAgainOnTheNextPassWhenTheReceiverWasNotReady) {
  model::Persisted state = paired_state();
  state.config.paused = true;
  start(state);
  run_pass();
  // Paused, so no claim is sent.
  EXPECT_TRUE(service.requests_to("POST", kClaimPath).empty());
  with_state([](ReceiverState& s) { s.persisted.config.paused = false; });
  run_pass();  // 8 s: not held back by the 15 s interval, since nothing was sent
  EXPECT_EQ(service.requests_to("POST", kClaimPath).size(), 1u);
}

TEST_F(TaskExecutionTest, ARunnerThatFailsItselfIsReportedAsAStoppedWorker) {
  std::latch seen(1);
  // After some output, the agent itself throws instead of returning an outcome.
  runner.script = [&](FakeRun& run) -> agents::AgentOutcome {
    run.send(agents::OutputEvent{"so far"});
    seen.wait();
    throw std::runtime_error("boom");
  };
  start_with_task(task_json());
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->output == "so far"; }));
  seen.count_down();
  ASSERT_TRUE(delivered());
  // The output gathered so far goes into the failed report, with a fixed message.
  EXPECT_EQ(report_bodies().back(), report_body("failed", "so far", "The local agent worker stopped unexpectedly"));
}

TEST_F(TaskExecutionTest, OnlyACompletedClaudeTaskWithHistoryKeepsItsSession) {
  struct Case {
    const char* name;
    const char* agent;
    bool history;
    bool kept;
  };
  const Case cases[] = {
      {"claude with history", "claude", true, true},
      {"claude without history", "claude", false, false},
      {"codex", "codex", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner.script = [](FakeRun& run) {
      // Every case reports the same session id; only the agent, history and outcome decide whether
      // it is kept.
      run.send(agents::SessionEvent{"sess-1"});
      return agents::AgentOutcome::answer("done");
    };
    service.queue("POST", kClaimPath, Reply::json(200, task_json([&](auto& t) {
                    t["agent"] = c.agent;
                    t["saveAgentHistory"] = c.history;
                  })));
    start(paired_state());
    with_state([&](ReceiverState& s) {
      // Claude is listed as detected, pointing at the fixture's executable.
      s.view.agents.push_back({"claude", "detected", temp / "codex", "1", "signed_in", std::nullopt, "path"});
    });
    run_pass();
    ASSERT_TRUE(delivered());
    auto session = on_disk().last_agent_session;
    EXPECT_EQ(session.has_value(), c.kept);
    if (session) {
      // The saved session records the task id, title, agent session id, executable and workspace.
      EXPECT_EQ(*session, (model::SavedAgentSession{"t1", "Tidewell · do it", "sess-1", temp / "codex", temp / "shop"}));
    }
    if (std::string(c.agent) == "claude") {
      // Claude runs carry no Codex model.
      EXPECT_FALSE(runner.requests().back().codex_model);
    }
    stop_worker();
  }
}

TEST_F(TaskExecutionTest, LiveOutputIsCutAtACharacterBoundary) {
  std::latch seen(1);
  runner.script = [&](FakeRun& run) {
    // 32767 single-byte characters, one byte short of 32 KiB.
    run.send(agents::OutputEvent{std::string(32767, 'o')});
    // "é" is two bytes in UTF-8, so it cannot fit in the one byte left; the test expects the
    // output to stop at 32767 bytes rather than keep half a character.
    run.send(agents::OutputEvent{"\u00e9 and more"});
    seen.wait();
    return agents::AgentOutcome::failure("It stopped.");
  };
  start_with_task(task_json());
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->output.size() >= 32767; }));
  EXPECT_EQ(with_state([](auto& s) { return s.view.active->output; }), std::string(32767, 'o'));
  seen.count_down();
  ASSERT_TRUE(delivered());
}

TEST_F(TaskExecutionTest, AnUnauthorizedStatusReportStopsTheRun) {
  runner.script = [](FakeRun& run) {
    run.send(agents::ApprovalEvent{{"approval-1", "t", "d"}});
    // The agent stays running until the worker stops it.
    return run.wait_for_stop();
  };
  // The first report, the "needs_approval" status update, is answered with 401.
  service.queue("POST", kReportPath, Reply::json(401, R"({"error":{"message":"Pairing revoked."}})"));
  start_with_task(task_json());
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->approval.has_value(); }));
  next_tick();  // the status report is refused
  ASSERT_TRUE(delivered());
  // The 401 ends the run, and the final report reads as cancelled.
  EXPECT_EQ(report_bodies().back(), report_body("cancelled", "", "Cancelled"));
}

TEST_F(TaskExecutionTest, AnApprovalAnsweredBetweenTwoPassesIsNeverReported) {
  std::latch answered(1);
  runner.script = [&](FakeRun& run) {
    run.send(agents::ApprovalEvent{{"approval-1", "t", "d"}});
    // Blocks until the person's answer arrives, then tells the test.
    run.answers.receive();
    answered.count_down();
    return run.wait_for_stop();
  };
  start_with_task(task_json());
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->approval.has_value(); }));
  ASSERT_TRUE(answer_approval(*shared, "approval-1", true).ok());
  answered.wait();
  next_tick();
  ASSERT_TRUE(service.wait_until([](const auto& requests) {
    std::size_t checks = 0;
    // Two task checks mean a monitor tick has run after the answer.
    for (const auto& r : requests) checks += r.path == kTaskPath;
    return checks == 2;
  }));
  ASSERT_TRUE(stop_task(*shared, "t1").ok());
  ASSERT_TRUE(delivered());
  // The only report is the final one, so the approval answered between passes never produced a
  // "needs_approval" report.
  EXPECT_EQ(report_bodies(), std::vector<std::string>{report_body("cancelled", "", "Cancelled")});
}

TEST_F(TaskExecutionTest, StopTaskEndsTheRunAsCancelledWithItsLiveOutput) {
  runner.script = [&](FakeRun& run) {
    run.send(agents::OutputEvent{"partial"});
    return run.wait_for_stop();
  };
  start_with_task(task_json());
  run_pass();
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.active && s.view.active->output == "partial"; }));
  // Stopping an id that is not the active task is refused and leaves the run going.
  EXPECT_EQ(stop_task(*shared, "t2").error(), "This task is no longer active. Refresh before stopping another task.");
  ASSERT_TRUE(stop_task(*shared, "t1").ok());
  ASSERT_TRUE(delivered());
  // The live output so far travels with the cancelled report.
  EXPECT_EQ(report_bodies().back(), report_body("cancelled", "partial", "Cancelled"));
  // Once the run has ended, stopping its id again is refused.
  EXPECT_EQ(stop_task(*shared, "t1").error(), "This task is no longer active. Refresh before stopping another task.");
}

TEST_F(TaskExecutionTest, TheServiceCanStopTheRunFromTheTaskCheck) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"cancel requested",
       Reply::json(200, R"({"id":"t1","agent":"codex","workspaceId":"shop","prompt":"p","status":"running",)"
                        R"("cancelRequested":true})")},
      {"finished elsewhere",
       Reply::json(200, R"({"id":"t1","agent":"codex","workspaceId":"shop","prompt":"p","status":"failed"})")},
      {"not found", Reply::json(404, R"({"error":{"message":"No such task."}})")},
  };
  std::size_t checks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner.script = [](FakeRun& run) { return run.wait_for_stop(); };
    // The first check, made when the run starts, keeps it going.
    service.queue("GET", kTaskPath, Reply::json(200, R"({"id":"t1","agent":"codex","workspaceId":"shop",)"
                                                     R"("prompt":"p","status":"running"})"));
    // The second check carries the case's reply: cancel requested, finished elsewhere, or 404.
    service.queue("GET", kTaskPath, c.reply);
    start_with_task(task_json());
    run_pass();
    next_tick();  // the second check stops the run
    ASSERT_TRUE(delivered());
    EXPECT_EQ(report_bodies().back(), report_body("cancelled", "", "Cancelled"));
    checks += 2;  // the one at the start and the one that stopped the run
    EXPECT_EQ(service.requests_to("GET", kTaskPath).size(), checks);
    stop_worker();
  }
}

// A task check the service holds longer than this test waits: only a stop
// can end it.
class HeldCheckTest : public TaskExecutionTest {
 protected:
  // Raises the request limit above the test's own waits, so the held check is not cut off by the
  // client's timeout.
  HeldCheckTest() { http_limit = std::chrono::seconds(60); }

  // The next task check is held; `held` tells when it has arrived.
  void hold_next_check() {
    // Sets `held` as soon as the request arrives, but delays the reply by ten minutes.
    service.queue("GET", kTaskPath, [this](const Request&) {
      held = true;
      return Reply::json(200, R"({"id":"t1","agent":"codex","workspaceId":"shop","prompt":"p","status":"running"})")
          .after(std::chrono::minutes(10));
    });
  }

  bool check_held() {
    return service.wait_until([this](const std::vector<Request>&) { return held.load(); });
  }

  // Atomic because the service thread sets it while the test thread reads it.
  std::atomic<bool> held = false;
};

TEST_F(HeldCheckTest, AStopOfTheRunAbandonsAHeldTaskCheckBeforeTheFinalReport) {
  runner.script = [](FakeRun& run) { return run.wait_for_stop(); };
  hold_next_check();  // the first pass's, as the run starts
  start_with_task(task_json());
  // The first half of `run_pass` only: the pass blocks on the held check, so the loop never sleeps
  // again to be waited for.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(context->timing.pass_pause);
  ASSERT_TRUE(check_held());
  // Stops the run while the check is held; the final report must go out without waiting for the
  // ten-minute reply.
  ASSERT_TRUE(stop_task(*shared, "t1").ok());
  ASSERT_TRUE(delivered());
  EXPECT_EQ(report_bodies().back(), report_body("cancelled", "", "Cancelled"));
}

// A pass that begins after the person stopped the run runs to its end, but
// quitting the receiver does not wait for it.
TEST_F(HeldCheckTest, StoppingTheWorkerAbandonsAPassThatBeganAfterTheRunsStop) {
  runner.script = [this](FakeRun& run) {
    // Once stopped, the agent does not end until the held check has arrived.
    run.wait_for_stop();
    (void)check_held();  // the agent takes its time to end
    return agents::AgentOutcome::failure("Cancelled");
  };
  start_with_task(task_json());
  run_pass();  // claims the task; the run's first check is answered
  ASSERT_TRUE(stop_task(*shared, "t1").ok());
  // Queued after the stop, so it is the next pass's check that is held.
  hold_next_check();
  next_tick();
  ASSERT_TRUE(check_held());

  // Runs on another thread, so a hang shows up as a timeout rather than a stuck test.
  auto stopped = std::async(std::launch::async, [this] { stop_worker(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The final report could not be sent; it waits on disk for the next start.
  auto kept = on_disk().pending_report;
  ASSERT_TRUE(kept);
  // The unsent final report stays on disk with the cancelled status.
  EXPECT_EQ(kept->status, "cancelled");
}

}  // namespace
}  // namespace tidewell::worker

namespace tidewell::worker {
namespace {

// The receiver dies while its agent runs; the next start reports the task as
// interrupted and never runs it again.
TEST_F(TaskExecutionTest, ATaskInterruptedByACrashIsReportedAndNotRunAgain) {
  // The host process gets the service's CA as a file.
  testing::write_whole_file(temp / "ca.pem", service.ca_pem());
  ASSERT_TRUE(storage::save_persisted(state_file(), paired_state()).ok());
  service.queue("POST", kClaimPath, Reply::json(200, task_json()));

  // Everything the child needs is made before the fork: it only calls exec.
  const std::string files[] = {state_file(), temp / "ca.pem", temp / "codex", temp / "started"};
  // Forks, then runs the separate worker host binary with the state file, CA, agent executable and
  // marker path as arguments.
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ::execl(TIDEWELL_WORKER_HOST, "worker_host", files[0].c_str(), files[1].c_str(), files[2].c_str(),
            files[3].c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto limit = std::chrono::steady_clock::now() + 30s;
  // Polls for up to 30 s until the host has created the "started" marker.
  while (!std::filesystem::exists(temp / "started") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ::kill(host, SIGKILL);
  int status = 0;
  ::waitpid(host, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(temp / "started"));
  // The killed host leaves its receipt on disk.
  ASSERT_EQ(on_disk().receipt, (model::Receipt{"t1", "ct"}));

  // Only requests after this point come from the restarted worker.
  const std::size_t before_restart = service.requests().size();
  start(on_disk());
  run_pass();
  // The killed host's monitor may have sent a task check or a "running"
  // report that reaches the log only after the kill; the restarted worker
  // never sends either.
  auto all = service.requests();
  // The restarted worker's requests only, before the filter below.
  std::vector<testing::Request> requests(all.begin() + static_cast<std::ptrdiff_t>(before_restart), all.end());
  std::erase_if(requests, [](const testing::Request& r) {
    return (r.method == "GET" && r.path == "/receiver/v1/tasks/t1") ||
           r.body.find(R"("status":"running")") != std::string::npos;
  });
  ASSERT_FALSE(requests.empty());
  // The restart's first request is the report for the interrupted task.
  EXPECT_EQ(requests[0].path, kReportPath);
  EXPECT_EQ(requests[0].body,
            report_body("failed", "",
                        "Receiver restarted before this task's completion was confirmed. It was not run again. "
                        "Review the computer before creating another task."));
  // The receipt is dropped once the report is confirmed.
  ASSERT_TRUE(eventually([](ReceiverState& s) { return !s.persisted.receipt; }));
  // The interrupted task is never handed to the runner again.
  EXPECT_TRUE(runner.requests().empty());
  // Receiving stays paused after the crash report.
  EXPECT_TRUE(on_disk().config.paused);
}

}  // namespace
}  // namespace tidewell::worker
