/*
 * Tests deliver_task_result on a worker that build_running sets up as if task-1 were mid-run, with
 * a receipt, a claim, a view, channels and a queued approval. Each test checks the report kept on
 * disk around the post and what the service received. It also checks whether the run state is torn
 * down. The last test covers how mark_connection_unavailable shortens a long error text.
 */
#include "worker/result_delivery.h"

#include <gtest/gtest.h>

#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using testing::Reply;
using testing::Request;

class ResultDeliveryTest : public WorkerFixture {
 protected:
  // A task is running: receipt stored, its view and channels in place.
  void build_running() {
    model::Persisted state = paired_state();
    state.receipt = model::Receipt{"task-1", "ct-1"};
    state.pending_claim = "claim-1";
    // An older session from task-0, so tests can see it replaced on success and removed on
    // failure.
    state.last_agent_session = model::SavedAgentSession{"task-0", "old", "s0", "/bin/claude", temp / "shop"};
    build(state);
    with_state([](ReceiverState& s) {
      s.busy = true;
      s.view.active = model::TaskView{"task-1", "Tidewell · go", "claude", "Shop", "running", "live", true, false, 0,
                                      std::nullopt};
      // A queued approval, which a finished run must leave behind empty.
      s.approval_queue.push_back({"approval-1", "t", "d"});
      s.stop_sender = kit::make_stop_signal().first;
      s.approval_answer_sender = kit::make_channel<model::ApprovalAnswer>(4).first;
    });
  }

  void expect_run_gone() {
    with_state([](ReceiverState& s) {
      EXPECT_FALSE(s.busy);
      EXPECT_FALSE(s.view.active);
      EXPECT_FALSE(s.stop_sender);
      EXPECT_FALSE(s.approval_answer_sender);
      EXPECT_TRUE(s.approval_queue.empty());
    });
  }

  // The session for task-1 that delivery should save in place of task-0's.
  model::SavedAgentSession session() { return {"task-1", "Tidewell · go", "sess-1", "/bin/claude", temp / "shop"}; }
};

// The report and the new session are saved before the post. After a 200, the receipt, pending
// report and claim are cleared, and the session and a ready connection remain.
TEST_F(ResultDeliveryTest, TheReportIsOnDiskBeforeItIsSentAndClearedOnceConfirmed) {
  build_running();
  auto [client, identity] = client_and_identity();
  std::optional<model::Persisted> at_send;
  service.queue("POST", "/receiver/v1/tasks/task-1/report", [&](const Request&) {
    at_send = on_disk();
    return Reply::json(200, R"({"id":"task-1","agent":"claude","workspaceId":"shop","prompt":"p","status":"completed"})");
  });
  deliver_task_result(*shared, client, identity, "task-1", model::Report{"ct-1", "completed", "done", std::nullopt},
                      session());

  ASSERT_TRUE(at_send);
  EXPECT_EQ(at_send->pending_report, (model::Report{"ct-1", "completed", "done", std::nullopt}));
  EXPECT_EQ(at_send->last_agent_session, session());
  EXPECT_EQ(service.requests()[0].body, R"({"claimToken":"ct-1","error":null,"output":"done","status":"completed"})");
  expect_run_gone();
  with_state([&](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.receipt);
    EXPECT_FALSE(s.persisted.pending_report);
    EXPECT_FALSE(s.persisted.pending_claim);
    EXPECT_EQ(s.persisted.last_agent_session, session());
    EXPECT_EQ(s.view.last_result, "completed");
    EXPECT_EQ(s.view.connection, "Ready to receive tasks");
  });
}

// On a 502 the report and receipt stay for another try. The session is dropped rather than kept,
// and last_result joins status and error as "failed: No folder.".
TEST_F(ResultDeliveryTest, AFailedReportKeepsItsSessionOutAndShowsItsError) {
  build_running();
  auto [client, identity] = client_and_identity();
  service.queue("POST", "/receiver/v1/tasks/task-1/report", Reply::json(502, "{}"));
  deliver_task_result(*shared, client, identity, "task-1", model::Report{"ct-1", "failed", "", "No folder."},
                      session());
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.last_result, "failed: No folder.");
    EXPECT_EQ(s.persisted.pending_report->status, "failed");
    EXPECT_FALSE(s.persisted.last_agent_session);
    EXPECT_TRUE(s.persisted.receipt);
    EXPECT_EQ(s.view.connection, "Connection unavailable");
    EXPECT_EQ(s.view.error, "Tidewell could not accept this request.");
  });
}

// Saving the finished report failed: the result is still delivered from memory
// rather than later reported as an interrupted task.
TEST_F(ResultDeliveryTest, AReportThatCannotBeSavedIsStillDelivered) {
  build_running();
  auto [client, identity] = client_and_identity();
  service.queue("POST", "/receiver/v1/tasks/task-1/report", Reply::json(502, "{}"));
  // Every save fails from here, so the report lives only in memory, yet it is still posted once.
  fail_saves = true;
  deliver_task_result(*shared, client, identity, "task-1", model::Report{"ct-1", "completed", "done", std::nullopt},
                      std::nullopt);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_FALSE(on_disk().pending_report);

  // The loop's next pass sends the same report again, not the interrupted one.
  fail_saves = false;
  // The loop is started by hand here; its first pass resends the unsaved report and clears it.
  worker = std::jthread([this](std::stop_token stop) { run_worker(*shared, *context, stop); });
  run_pass();
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"claimToken":"ct-1","error":null,"output":"done","status":"completed"})");
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.receipt);
    EXPECT_FALSE(s.unsaved_report.has_value());
    // Resending the unsaved report leaves the worker unpaused.
    EXPECT_FALSE(s.persisted.config.paused);
  });
}

// After the pairing changed the report is dropped, but the run still ends:
// nothing is left busy or active for the commands and the loop to wait on.
TEST_F(ResultDeliveryTest, AChangedPairingDropsTheReportButEndsTheRun) {
  build_running();
  auto [client, identity] = client_and_identity();
  // A different credential id stands for a changed pairing.
  with_state([](ReceiverState& s) { s.persisted.pairing->credential_id = "cred-2"; });
  deliver_task_result(*shared, client, identity, "task-1", model::Report{"ct-1", "completed", "done", std::nullopt},
                      std::nullopt);
  // Nothing is posted and no report is kept, yet the run is still torn down.
  EXPECT_TRUE(service.requests().empty());
  expect_run_gone();
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.pending_report);
    EXPECT_FALSE(s.view.last_result);
  });
}

TEST_F(ResultDeliveryTest, ErrorTextsAreCutAtACharacterBoundary) {
  build_running();
  auto [client, identity] = client_and_identity();
  std::string message(32767, 'x');
  // The expected error keeps all 32767 x's and ends before the é, so no partial byte of that
  // two-byte character survives the cut.
  message += "é and more";
  mark_connection_unavailable(*shared, identity, message);
  EXPECT_EQ(with_state([](auto& s) { return *s.view.error; }), std::string(32767, 'x'));
}

}  // namespace
}  // namespace tidewell::worker
