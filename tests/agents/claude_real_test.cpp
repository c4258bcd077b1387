// The real Claude Code in stream-json mode (the pinned test install), its
// model replies coming from the fake model service.

#include <gtest/gtest.h>

#include "run_harness.h"
#include "support/fake_model/fake_model.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::agents {
namespace {

namespace messages = testing::messages;

class RealClaudeTest : public FakeAgentRun {
 protected:
  void SetUp() override {
    if (std::string reason = testing::claude_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    std::filesystem::create_directories(workspace / "project");
  }

  AgentRunRequest claude_request(const testing::ClaudeHome& home) {
    AgentRunRequest r;
    r.executable = home.executable();
    r.workspace = workspace / "project";
    r.prompt = "Say hello.";
    r.session_name = "Tidewell · Say hello.";
    r.save_agent_history = false;
    r.kind = model::AgentKind::claude;
    return r;
  }

  testing::FakeModelService model;
};

TEST_F(RealClaudeTest, AStoppedTurnIsInterruptedBeforeTheLimit) {
  testing::ClaudeHome home(workspace / "claude-run", "http://127.0.0.1:" + std::to_string(model.port()));
  model.queue("/v1/messages", messages::held());
  StartedRun run = start_run(claude_request(home), manual, {});
  ASSERT_TRUE(model.wait_for_requests("/v1/messages", 1));
  run.stop.send();
  // The manual clock never reaches 750 ms: Claude Code itself ended the turn.
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(RealClaudeTest, WithoutAKeyTheRunFailsWithClaudeCodesError) {
  testing::ClaudeHome home(workspace / "claude-run", "");
  StartedRun run = start_run(claude_request(home), system, {});
  EXPECT_EQ(run.result(), AgentOutcome::failure(R"(Claude Code error: "authentication_failed")"));
  EXPECT_EQ(testing::child_count(), 0);
}

}  // namespace
}  // namespace tidewell::agents
