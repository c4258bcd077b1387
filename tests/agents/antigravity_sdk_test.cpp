// Antigravity's driver against a scripted agent on the Agent Client
// Protocol's own SDK, which checks every message against the protocol.

#include <gtest/gtest.h>

#include "run_harness.h"
#include "support/test_agents/acp_agent.h"

namespace tidewell::agents {
namespace {

// Fixture that runs the driver against a scripted agent built on the protocol's SDK. The agent is
// written as the executable "agy" in the workspace, and it appends one line per message it reads
// to the record file, so each test can compare exactly what the driver sent.
class AcpSdkAgentTest : public FakeAgentRun {
 protected:
  void SetUp() override {
    // An empty reason means the SDK agent can be built here; any other reason skips the test
    // before the project folder is made.
    if (std::string reason = testing::acp_agent_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    std::filesystem::create_directories(workspace / "project");
  }

  // Rewrites the agent for the given scenario on every call, so each case in a loop gets a fresh
  // script pointing at the same record file. History saving is turned on and the kind is set to
  // antigravity.
  AgentRunRequest acp_request(const std::string& scenario) {
    testing::write_acp_agent(workspace / "agy", scenario, record_file());
    AgentRunRequest r;
    r.executable = workspace / "agy";
    r.workspace = workspace / "project";
    r.prompt = "List the files.";
    r.save_agent_history = true;
    r.kind = model::AgentKind::antigravity;
    return r;
  }
  std::filesystem::path record_file() const { return workspace / "agent-record"; }
  // Splits the record into lines, one per message the agent read, in the order it read them.
  std::vector<std::string> recorded() const {
    std::istringstream in(testing::read_whole_file(record_file()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(AcpSdkAgentTest, AnsweredUnderOneTimeApprovals) {
  struct Case {
    std::string scenario;
    bool approve;
    std::string option;
    AgentOutcome outcome;
  };
  // The scenario picks the agent's script. "approve" is how the test answers the one approval.
  // "option" is the optionId the agent must then have received, and "outcome" is the expected
  // result. A rejection maps to "opt-no-once" and a denial failure, and "chatter" after completion
  // fails even though it was approved.
  const std::vector<Case> cases = {
      {"answer", true, "opt-yes-once", AgentOutcome::answer("Listed the files.")},
      {"answer", false, "opt-no-once",
       AgentOutcome::failure("An Antigravity action was denied; the task was not marked successful.")},
      {"usage", true, "opt-yes-once", AgentOutcome::answer("Listed the files.")},
      {"chatter", true, "opt-yes-once",
       AgentOutcome::failure("Antigravity emitted further activity after completing the task.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario + (c.approve ? ", approved" : ", rejected"));
    // The record is removed so that recorded() returns only this case's lines, not lines left by
    // the previous case.
    std::filesystem::remove(record_file());
    StartedRun run = start_run(acp_request(c.scenario), system, {});
    std::vector<std::string> status;
    std::optional<model::ApprovalRequest> approval;
    // Reads events until the run's channel ends. Each approval is answered as soon as it arrives,
    // so the agent's pending request is resolved before the turn can finish.
    while (auto event = run.next_event()) {
      if (auto* s = std::get_if<StatusEvent>(&*event)) status.push_back(s->text);
      if (auto* a = std::get_if<ApprovalEvent>(&*event)) {
        approval = a->request;
        run.answers.try_send(model::ApprovalAnswer{a->request.id, c.approve});
      }
    }
    EXPECT_EQ(status, std::vector<std::string>{"Running Antigravity in Default mode with local one-time approvals"});
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->title, "Antigravity \u00b7 Review execute operation");
    EXPECT_EQ(run.result(), c.outcome);
    const std::string project = (workspace / "project").string();
    // As the agent's SDK read them. (A failed turn is then interrupted on
    // the stop path, which may leave a line more.)
    std::vector<std::string> lines = recorded();
    // A failed turn may leave a fifth line from the stop path, so only the first four lines are
    // compared.
    ASSERT_GE(lines.size(), 4u);
    lines.resize(4);
    std::vector<std::string> expected{
                              R"(new {"cwd":")" + project + R"(","mcpServers":[]})",
                              "mode default",
                              R"(prompt [{"text":"List the files.","type":"text"}])",
                              R"(outcome {"optionId":")" + c.option + R"(","outcome":"selected"})",
                          };
    EXPECT_EQ(lines, expected);
    // No child process may survive the run, whether the case answered or failed.
    EXPECT_EQ(testing::child_count(), 0);
  }
}

TEST_F(AcpSdkAgentTest, AStopCancelsBothRequestsThenTheTurn) {
  // Waits on the manual clock until both approval requests are pending at once, then stops, so the
  // stop has two requests to cancel.
  StartedRun run = start_run(acp_request("stop"), manual, {});
  int approvals = 0;
  while (approvals < 2) {
    auto event = run.next_event();
    ASSERT_TRUE(event);
    if (std::holds_alternative<ApprovalEvent>(*event)) ++approvals;
  }
  run.stop.send();
  // The manual clock never reaches 750 ms: the agent itself ended the turn.
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  auto lines = recorded();
  // Three setup lines, then the two cancelled outcomes keyed by call id, then the turn's cancel,
  // in exactly that order.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{R"(outcome call-1 {"outcome":"cancelled"})",
                                      R"(outcome call-2 {"outcome":"cancelled"})", "cancel"}));
  EXPECT_EQ(testing::child_count(), 0);
}

}  // namespace
}  // namespace tidewell::agents
