// The real Codex application server (the pinned test install), its model
// replies coming from the fake model service.

#include <gtest/gtest.h>

#include "run_harness.h"
#include "support/fake_model/fake_model.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::agents {
namespace {

namespace responses = testing::responses;

class RealCodexTest : public FakeAgentRun {
 protected:
  void SetUp() override {
    if (std::string reason = testing::codex_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    home.emplace(workspace / "codex-run", model.base_url());
    std::filesystem::create_directories(workspace / "project");
  }

  AgentRunRequest codex_request() {
    AgentRunRequest r;
    r.executable = home->executable();
    r.workspace = workspace / "project";
    r.prompt = "Say hello.";
    r.save_agent_history = false;
    r.kind = model::AgentKind::codex;
    return r;
  }

  testing::FakeModelService model;
  std::optional<testing::CodexHome> home;
};

TEST_F(RealCodexTest, AnAnsweredTurnLeavesNoProcess) {
  model.queue("/v1/responses", responses::message("Hello."));
  StartedRun run = start_run(codex_request(), system, {});
  EXPECT_EQ(run.result(), AgentOutcome::answer("Hello."));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(RealCodexTest, AStoppedTurnIsInterruptedBeforeTheLimit) {
  model.queue("/v1/responses", responses::held());
  StartedRun run = start_run(codex_request(), manual, {});
  // Codex takes an interrupt only once its turn has started; the model's
  // request shows it has.
  ASSERT_TRUE(model.wait_for_requests("/v1/responses", 1));
  run.stop.send();
  // The manual clock never reaches 750 ms: Codex itself ended the turn.
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

}  // namespace
}  // namespace tidewell::agents
