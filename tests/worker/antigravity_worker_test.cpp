// Antigravity run by the worker: a task from the test service, carried out by
// the scripted agent on the Agent Client Protocol's SDK, its tool call
// approved in the receiver's view.

#include <gtest/gtest.h>

#include "agents/agent_task.h"
#include "support/test_agents/acp_agent.h"
#include "worker/task_commands.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using testing::Reply;
using testing::Request;

class AntigravityWorkerTest : public WorkerFixture {
 protected:
  void SetUp() override {
    // Skips the whole test when the scripted ACP agent cannot run here; the helper gives an empty
    // reason when it can.
    if (std::string reason = testing::acp_agent_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    // Replaces the fixture's runner with a real AgentTaskRunner on the system clock, so the worker
    // starts the scripted agent as a process.
    agent_runner = &real_runner;
  }

  kit::SystemClock real_clock;
  agents::AgentTaskRunner real_runner{real_clock, kPatientAgentTiming};
};

TEST_F(AntigravityWorkerTest, CompletesWithTheAnswerAfterAnApprovalInTheView) {
  // Writes the scripted agent executable under temp with the "answer" script and a record path.
  testing::write_acp_agent(temp / "agy", "answer", temp / "agent-record");
  nlohmann::json task = {{"id", "t1"},           {"title", ""},           {"agent", "antigravity"},
                         {"workspaceId", "shop"}, {"prompt", "List them."}, {"saveAgentHistory", true},
                         {"status", "running"},   {"claimToken", "ct"}};
  service.queue("POST", "/receiver/v1/claim", Reply::json(200, nlohmann::json{{"task", task}}.dump()));
  start(paired_state());
  with_state([&](ReceiverState& s) {
    // Lists Antigravity as a detected, signed-in agent at the scripted executable, so the claimed
    // task has an agent to run on.
    s.view.agents.push_back({"antigravity", "detected", temp / "agy", "1", "signed_in", std::nullopt, "path"});
  });
  run_pass();

  std::optional<model::ApprovalRequest> shown;
  // Polls the receiver state until the active task shows an approval, keeping a copy because the
  // view may change after the lambda returns.
  ASSERT_TRUE(eventually([&](ReceiverState& s) {
    if (s.view.active && s.view.active->approval) shown = s.view.active->approval;
    return shown.has_value();
  }));
  EXPECT_EQ(shown->title, "Antigravity \u00b7 Review execute operation");
  // Approving through the same command the view uses lets the agent's pending tool call go on.
  ASSERT_TRUE(answer_approval(*shared, shown->id, true).ok());

  nlohmann::json report;
  service.wait_until([&](const std::vector<Request>& requests) {
    for (const auto& r : requests) {
      if (r.path != "/receiver/v1/tasks/t1/report") continue;
      auto body = nlohmann::json::parse(r.body);
      // Interim reports with running or needs_approval are skipped; the last report with any other
      // status is taken as the final one.
      if (body["status"] != "running" && body["status"] != "needs_approval") report = body;
    }
    return !report.is_null();
  }, std::chrono::seconds(120));
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Listed the files.");
  EXPECT_EQ(report["error"], nullptr);
}

}  // namespace
}  // namespace tidewell::worker
