/*
 * Tests the receiver's worker loop one pass at a time against a fake service through
 * WorkerFixture. Each test seeds a state with paired_state and launches the worker. It queues
 * replies for a method and path, then calls run_pass. Afterwards it checks three things: the
 * recorded requests, the live state read under with_state, and the state file read back by
 * on_disk. The per-case loops call stop_worker at the end of each case, before start launches the
 * next one. Recorded requests accumulate across those restarts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/persisted.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Request;

// Built with std::string because kPairingId comes from the fixture and is concatenated at run
// time.
const std::string kPollPath = std::string("/receiver/v1/pairings/") + kPairingId + "/poll";
constexpr const char* kHeartbeatPath = "/receiver/v1/heartbeat";

// Flattens requests to "METHOD path" strings, so the order of calls can be compared as one vector
// and printed when an assertion fails.
std::vector<std::string> paths(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

using WorkerLoopTest = WorkerFixture;

TEST_F(WorkerLoopTest, PollsAnUnapprovedPairingUntilItIsPairedThenSendsTheHeartbeat) {
  start(paired_state(/*approved=*/false));
  run_pass();
  auto polls = service.requests_to("POST", kPollPath);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer token-1");
  // An unapproved pairing has no device id yet, so the poll must not carry one.
  EXPECT_EQ(polls[0].header("X-Device-Id"), std::nullopt);
  EXPECT_EQ(polls[0].body, "{}");
  EXPECT_EQ(with_state([](auto& s) { return s.view.connection; }), "Waiting for approval in Tidewell");

  // The second pass gets a paired reply, which stores the device id and expiry and forces a
  // heartbeat. The heartbeat itself waits for the following pass.
  service.queue("POST", kPollPath,
                Reply::json(200, R"({"status":"paired","deviceId":"dev-9","expiresAt":"2031-05-06T07:08:09Z"})"));
  run_pass();
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.persisted.pairing->device_id, "dev-9");
    EXPECT_EQ(s.persisted.pairing->expires_at, "2031-05-06T07:08:09Z");
    EXPECT_EQ(s.view.connection, "Paired · paused");
    EXPECT_EQ(s.view.pairing, (model::PairingView{"A1B2C3D4E5", "2031-05-06T07:08:09Z", true}));
    EXPECT_TRUE(s.force_heartbeat);
  });
  // The new device id must reach the state file too, not only the live state.
  EXPECT_EQ(on_disk().pairing->device_id, "dev-9");

  // The third pass sends the forced heartbeat before the claim, so the full sequence is two polls,
  // the heartbeat, then the claim.
  run_pass();
  auto requests = service.requests();
  ASSERT_EQ(paths(requests), (std::vector<std::string>{"POST " + kPollPath, "POST " + kPollPath,
                                                       std::string("POST ") + kHeartbeatPath,
                                                       "POST /receiver/v1/claim"}));
  const Request& heartbeat = requests[2];
  EXPECT_EQ(heartbeat.method + " " + heartbeat.path, std::string("POST ") + kHeartbeatPath);
  EXPECT_EQ(heartbeat.header("X-Device-Id"), "dev-9");
  // The expected body lists keys in alphabetical order and is compared byte for byte, so any
  // change to key order or spacing fails the test.
  EXPECT_EQ(heartbeat.body,
            R"({"agents":["codex"],"historyControlAgents":["codex"],"paused":false,"projectSearchEnabled":false,)"
            R"("workspaces":[{"id":"shop","label":"Shop"}]})");
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.force_heartbeat);
    EXPECT_EQ(s.view.connection, "Ready to receive tasks");
  });
}

// An expired or unreadable expiry stops all traffic. An unapproved pairing gets the
// restart-pairing message and an approved one gets the renew message. An approved pairing ending
// exactly at the first pass (00:00:04Z) already counts as expired.
TEST_F(WorkerLoopTest, ExpiredPairingsSendNothing) {
  struct Case {
    const char* name;
    bool approved;
    const char* expires_at;
    const char* error;
  };
  const char* code_expired = "The pairing code expired. Start pairing again.";
  const char* renew =
      "Computer authorization expired. Choose Renew pairing and approve the new code in Tidewell. Any pending task "
      "result is retained; disconnect only after reviewing it.";
  // The manual clock's wall time starts at 2030-01-01T00:00:00Z.
  const Case cases[] = {
      {"code expired", false, "2029-12-31T23:59:59Z", code_expired},
      {"code unreadable", false, "soon", code_expired},
      {"authorization expired", true, "2029-12-31T23:59:59Z", renew},
      {"authorization unreadable", true, "", renew},
      {"authorization ends now", true, "2030-01-01T00:00:04Z", renew},
  };
  // Each case runs a fresh worker and stops it, so one case's state never leaks into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Persisted state = paired_state(c.approved);
    state.pairing->expires_at = c.expires_at;
    start(state);
    run_pass();
    EXPECT_TRUE(service.requests().empty());
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.view.connection, "Connection unavailable");
      EXPECT_EQ(s.view.error, c.error);
    });
    stop_worker();
  }
}

// Unlike an approved authorization, a pairing code whose expiry equals the pass time is still
// polled.
TEST_F(WorkerLoopTest, APairingCodeEndingNowIsStillPolled) {
  model::Persisted state = paired_state(false);
  state.pairing->expires_at = "2030-01-01T00:00:04Z";  // the time of the first pass
  start(state);
  run_pass();
  EXPECT_EQ(service.requests_to("POST", kPollPath).size(), 1u);
}

// A receipt with no stored report means the task's outcome is unknown. It is reported as failed
// with a restart message, and receiving is paused first.
TEST_F(WorkerLoopTest, RestartWithAReceiptButNoReportReportsTheTaskInterrupted) {
  model::Persisted state = paired_state();
  state.receipt = model::Receipt{"task-1", "ct-1"};
  state.pending_claim = "claim-1";
  start(state);

  const std::string report_path = "/receiver/v1/tasks/task-1/report";
  // The handler records the state file while the report request is in flight, which proves the
  // pause was saved before anything was sent.
  bool paused_on_disk_first = false;
  service.queue("POST", report_path, [&](const Request&) {
    paused_on_disk_first = on_disk().config.paused;
    return Reply::json(503, R"({"error":{"message":"Try later."}})");
  });
  // The second pass fails with 500. The third pass finds nothing queued and succeeds, as the
  // cleared receipt below shows.
  service.queue("POST", report_path, Reply::json(500, "{}"));
  run_pass();
  EXPECT_TRUE(paused_on_disk_first);
  with_state([](ReceiverState& s) {
    EXPECT_TRUE(s.persisted.config.paused);
    EXPECT_EQ(s.view.error, "Try later.");
    EXPECT_EQ(s.view.last_result,
              "Interrupted task. Review the computer, then resume receiving. External tools may still be running "
              "after a forced shutdown.");
  });
  run_pass();
  run_pass();

  const std::string body =
      R"({"claimToken":"ct-1","error":"Receiver restarted before this task's completion was confirmed. It was not )"
      R"(run again. Review the computer before creating another task.","output":"","status":"failed"})";
  auto requests = service.requests();
  // Every attempt, including the two failed ones, must send the same path and body.
  ASSERT_EQ(requests.size(), 3u) << ::testing::PrintToString(paths(requests));
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, report_path);
    EXPECT_EQ(r.body, body);
  }
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.receipt);
    EXPECT_FALSE(s.persisted.pending_report);
    EXPECT_FALSE(s.persisted.pending_claim);
    EXPECT_EQ(s.view.connection, "Paired · paused");
  });
  model::Persisted disk = on_disk();
  EXPECT_FALSE(disk.receipt);
  EXPECT_FALSE(disk.pending_claim);
}

// A state file may keep the receipt of a task whose id no request can name
// (from a receiver that still ran such tasks). It can never be reported, so
// it goes instead of holding back receiving for good; a task that left no
// result was interrupted, and receiving pauses as for any interrupted task.
TEST_F(WorkerLoopTest, AStoredTaskWhoseIdNamesNoRequestPathNoLongerHoldsBackReceiving) {
  // Each case pairs a stored id that cannot form a request path with an optional kept report. With
  // no report the task is treated as interrupted and receiving pauses. With a report its status
  // becomes last_result, plus ": " and the error when one is set.
  struct Case {
    const char* id;
    std::optional<model::Report> kept;
    bool paused;
    const char* last_result;
  };
  const Case cases[] = {
      {"..", std::nullopt, true,
       "Interrupted task. Review the computer, then resume receiving. External tools may still be running after a "
       "forced shutdown."},
      {"", model::Report{"ct-1", "completed", "done", std::nullopt}, false, "completed"},
      {".", model::Report{"ct-1", "failed", "", "It broke."}, false, "failed: It broke."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id + "\"");
    // Requests accumulate across restarts, so this case is measured against the count before it.
    std::size_t sent_before = service.requests().size();
    model::Persisted state = paired_state();
    state.receipt = model::Receipt{c.id, "ct-1"};
    state.pending_report = c.kept;
    state.pending_claim = "claim-1";
    start(state);
    run_pass();
    // No request is sent for such an id; the receipt is dropped locally.
    EXPECT_EQ(service.requests().size(), sent_before);
    with_state([&](ReceiverState& s) {
      EXPECT_FALSE(s.persisted.receipt);
      EXPECT_FALSE(s.persisted.pending_report);
      EXPECT_FALSE(s.persisted.pending_claim);
      EXPECT_EQ(s.persisted.config.paused, c.paused);
      EXPECT_EQ(s.view.last_result, c.last_result);
      EXPECT_EQ(s.view.error,
                "The result of a stored task whose id is empty, \".\" or \"..\" cannot be sent to Tidewell, so it is "
                "no longer kept.");
    });
    model::Persisted disk = on_disk();
    EXPECT_FALSE(disk.receipt);
    EXPECT_FALSE(disk.pending_report);
    EXPECT_EQ(disk.config.paused, c.paused);

    // The following pass heartbeats first, and it claims only when the case left receiving
    // unpaused.
    run_pass();
    auto sent = paths(service.requests());
    std::vector<std::string> after(sent.begin() + static_cast<std::ptrdiff_t>(sent_before), sent.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), std::string("POST ") + kHeartbeatPath);
    EXPECT_EQ(std::count(after.begin(), after.end(), "POST /receiver/v1/claim"), c.paused ? 0 : 1);
    stop_worker();
  }
}

// A 409 on a report triggers a lookup of the task. A "completed" status counts as delivered and
// clears the receipt and report. A "running" status keeps both and shows the conflict's message.
TEST_F(WorkerLoopTest, AConflictCountsAsDeliveredOnlyWhenTheServiceHoldsAFinalStatus) {
  for (const char* service_status : {"completed", "running"}) {
    SCOPED_TRACE(service_status);
    model::Persisted state = paired_state();
    state.receipt = model::Receipt{"task-1", "ct-1"};
    state.pending_report = model::Report{"ct-1", "failed", "out", "It broke."};
    service.queue("POST", "/receiver/v1/tasks/task-1/report",
                  Reply::json(409, R"({"error":{"message":"The task already has a result."}})"));
    service.queue("GET", "/receiver/v1/tasks/task-1",
                  Reply::json(200, std::string(R"({"id":"task-1","agent":"codex","workspaceId":"shop",)") +
                                       R"("prompt":"p","status":")" + service_status + R"("})"));
    start(state);
    run_pass();
    // Only the final status "completed" counts as delivered here; "running" keeps the report
    // pending.
    bool delivered = std::string(service_status) == "completed";
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.persisted.receipt.has_value(), !delivered);
      EXPECT_EQ(s.persisted.pending_report.has_value(), !delivered);
      if (!delivered) {
        EXPECT_EQ(s.view.error, "The task already has a result.");
        EXPECT_EQ(s.view.connection, "Connection unavailable");
      }
    });
    EXPECT_EQ(on_disk().receipt.has_value(), !delivered);
    stop_worker();
  }
}

// When the lookup after a conflict fails, its message replaces the conflict's message. The report
// stays on disk so it can be retried.
TEST_F(WorkerLoopTest, AConflictWhoseCheckFailsShowsTheChecksMessage) {
  model::Persisted state = paired_state();
  state.receipt = model::Receipt{"task-1", "ct-1"};
  state.pending_report = model::Report{"ct-1", "completed", "done", std::nullopt};
  service.queue("POST", "/receiver/v1/tasks/task-1/report", Reply::json(409, R"({"error":{"message":"Conflict."}})"));
  service.queue("GET", "/receiver/v1/tasks/task-1", Reply::json(503, R"({"error":{"message":"Look-up failed."}})"));
  start(state);
  run_pass();
  EXPECT_EQ(with_state([](auto& s) { return s.view.error; }), "Look-up failed.");
  EXPECT_TRUE(on_disk().pending_report);
}

// A report kept in memory belongs to its task: another task's receipt is
// reported as interrupted, never with that report.
TEST_F(WorkerLoopTest, AKeptUnsavedReportIsSentOnlyForItsOwnTask) {
  model::Persisted state = paired_state();
  state.receipt = model::Receipt{"task-2", "ct-2"};
  // build is used instead of start so the unsaved report can be planted before the worker thread
  // exists. The thread is then launched directly on the fixture's shared state and context.
  build(state);
  with_state([](ReceiverState& s) {
    // The kept report belongs to task-1 while the receipt names task-2.
    s.unsaved_report = ReceiverState::UnsavedReport{"task-1", {"ct-1", "completed", "done", std::nullopt}};
  });
  worker = std::jthread([this](std::stop_token stop) { run_worker(*shared, *context, stop); });
  run_pass();
  auto reports = service.requests_to("POST", "/receiver/v1/tasks/task-2/report");
  ASSERT_EQ(reports.size(), 1u);
  // The report for task-2 must use task-2's claim token and the restart message, never task-1's
  // kept result.
  EXPECT_NE(reports[0].body.find("\"claimToken\":\"ct-2\""), std::string::npos);
  EXPECT_NE(reports[0].body.find("Receiver restarted"), std::string::npos);
}

// Passes land every 4 s. The forced heartbeat goes out at 4 s, and the 14 passes up to 60 s are
// within 60 s of it, so none sends another. The pass at 64 s is 60 s after the first heartbeat and
// sends the second. Setting force_heartbeat sends a third on the very next pass.
TEST_F(WorkerLoopTest, HeartbeatsComeEverySixtySecondsUnlessForced) {
  start(paired_state());
  run_pass();  // 4 s: forced at start
  EXPECT_EQ(service.requests_to("POST", kHeartbeatPath).size(), 1u);
  for (int i = 0; i < 14; ++i) run_pass();  // up to 60 s
  EXPECT_EQ(service.requests_to("POST", kHeartbeatPath).size(), 1u);
  run_pass();  // 64 s
  EXPECT_EQ(service.requests_to("POST", kHeartbeatPath).size(), 2u);

  with_state([](ReceiverState& s) { s.force_heartbeat = true; });
  run_pass();
  EXPECT_EQ(service.requests_to("POST", kHeartbeatPath).size(), 3u);
}

TEST_F(WorkerLoopTest, AFailedHeartbeatShowsTheServiceMessageAndIsRetried) {
  start(paired_state());
  service.queue("POST", kHeartbeatPath, Reply::json(500, R"({"error":{"message":"Service down."}})"));
  run_pass();
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.connection, "Connection unavailable");
    EXPECT_EQ(s.view.error, "Service down.");
    // After a failed heartbeat, force_heartbeat stays set so the next pass retries at once rather
    // than waiting 60 s. busy is cleared so the loop is not stuck.
    EXPECT_TRUE(s.force_heartbeat);
    EXPECT_FALSE(s.busy);
  });
  run_pass();
  EXPECT_EQ(service.requests_to("POST", kHeartbeatPath).size(), 2u);
  EXPECT_EQ(with_state([](auto& s) { return s.view.connection; }), "Ready to receive tasks");
}

TEST_F(WorkerLoopTest, AVanishedTaskFolderStopsTheHeartbeatWithItsReason) {
  start(paired_state());
  // Removing the workspace folder makes the heartbeat's check fail before anything is sent.
  std::filesystem::remove(temp / "shop");
  run_pass();
  EXPECT_TRUE(service.requests().empty());
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.connection, "Connection unavailable");
    EXPECT_EQ(s.view.error, "Choose an existing absolute project folder.");
  });
}

TEST_F(WorkerLoopTest, AFailedSaveChangesNeitherTheFileNorTheLiveState) {
  start(paired_state(false));
  const model::Persisted before = on_disk();
  service.queue("POST", kPollPath, [&](const Request&) {
    // Saves start failing inside the poll handler, so it is the save of the paired reply that
    // fails.
    fail_saves = true;
    return Reply::json(200, R"({"status":"paired","deviceId":"dev-9"})");
  });
  run_pass();
  // A failed save must leave both the file and the live pairing unchanged, so the next pass polls
  // again and saves.
  EXPECT_EQ(on_disk(), before);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.pairing->device_id);
    EXPECT_EQ(s.view.error, "Cannot write receiver settings.");
    EXPECT_FALSE(s.view.pairing->paired);
    EXPECT_FALSE(s.busy);
  });

  fail_saves = false;
  service.queue("POST", kPollPath, Reply::json(200, R"({"status":"paired","deviceId":"dev-9"})"));
  run_pass();
  EXPECT_EQ(service.requests_to("POST", kPollPath).size(), 2u);
  EXPECT_EQ(on_disk().pairing->device_id, "dev-9");
}

TEST_F(WorkerLoopTest, NothingHappensWithoutAToken) {
  start(paired_state());
  // Without a credential token, no request is sent on any pass.
  with_state([](ReceiverState& s) { s.credential_token.reset(); });
  run_pass();
  run_pass();
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace tidewell::worker
