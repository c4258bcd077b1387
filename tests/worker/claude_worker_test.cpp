// The real Claude Code in stream-json mode run by the worker: tasks from the
// test service, the model's replies from the fake model service.

#include <gtest/gtest.h>

#include "real_agent_fixture.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::worker {
namespace {

using testing::Reply;
namespace messages = testing::messages;

class ClaudeWorkerTest : public RealAgentWorkerFixture {
 protected:
  void SetUp() override {
    // Skips when Claude Code cannot run here; otherwise prepares a home whose model service is the
    // local fake at its port.
    if (std::string reason = testing::claude_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    home.emplace(temp / "claude-run", "http://127.0.0.1:" + std::to_string(model.port()));
  }

  // The receiver claims one Claude Code task with `prompt` on its first pass.
  void start_task(const std::string& prompt, bool save_history) {
    // The claimed task runs Claude Code in the shop workspace, with save_history sent as
    // saveAgentHistory.
    nlohmann::json task = {{"id", "t1"},          {"title", ""},
                           {"agent", "claude"},   {"workspaceId", "shop"},
                           {"prompt", prompt},    {"saveAgentHistory", save_history},
                           {"status", "running"}, {"claimToken", "ct"}};
    service.queue("POST", "/receiver/v1/claim", Reply::json(200, nlohmann::json{{"task", task}}.dump()));
    start(paired_state());
    with_state([&](ReceiverState& s) {
      // Lists Claude Code as detected and signed in at the home's executable, so the worker has an
      // agent for the task.
      s.view.agents.push_back(
          {"claude", "detected", home->executable(), "2.1.346", "signed_in", std::nullopt, "path"});
    });
    // One pass claims the queued task and starts the run.
    run_pass();
  }

  static nlohmann::json touch_call() {
    // A Bash tool call that creates approved.txt in the workspace folder if it runs.
    return {{"command", "touch approved.txt"}, {"description", "Create a file"}};
  }

  // Optional so that it is built only after the skip check.
  std::optional<testing::ClaudeHome> home;
};

TEST_F(ClaudeWorkerTest, WithHistoryTheSessionNamesClaudeCodesTranscript) {
  model.queue("/v1/messages", messages::text("Hello from the model."));
  start_task("Say hello.", true);
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Hello from the model.");
  // The worker is stopped before the state is read from disk.
  stop_worker();
  auto session = on_disk().last_agent_session;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->task_id, "t1");
  bool transcript = false;
  std::error_code error;
  // Searches Claude Code's projects folder for a transcript named after the saved session id; the
  // error_code overload keeps a missing folder from throwing.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home->config_folder() / "projects", error)) {
    if (entry.path().filename() == session->session_id + ".jsonl") transcript = true;
  }
  EXPECT_TRUE(transcript) << session->session_id;
}

TEST_F(ClaudeWorkerTest, WithoutHistoryNothingIsStored) {
  model.queue("/v1/messages", messages::text("Hello from the model."));
  start_task("Say hello.", false);
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Hello from the model.");
  stop_worker();
  // Without history no session is saved.
  EXPECT_FALSE(on_disk().last_agent_session);
  // Claude Code still makes an empty memory folder for the project there;
  // no transcript, nor any other file, is written.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home->config_folder() / "projects", error)) {
    // Only folders may appear under projects, so any file found fails the test.
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

TEST_F(ClaudeWorkerTest, AnApprovedCommandRuns) {
  // The fake model first asks for the Bash call, then replies with text on the next request.
  model.queue("/v1/messages", messages::tool_use("toolu_1", "Bash", touch_call()));
  model.queue("/v1/messages", messages::text("Made it."));
  start_task("Make the file.", true);
  auto shown = answer_shown_approval(true);
  ASSERT_TRUE(shown);
  // The approval details hold the tool name and the command as JSON text.
  EXPECT_NE(shown->details.find("\"tool_name\": \"Bash\""), std::string::npos) << shown->details;
  EXPECT_NE(shown->details.find("touch approved.txt"), std::string::npos) << shown->details;
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Made it.");
  // The file exists only if the approved command really ran in the shop workspace.
  EXPECT_TRUE(std::filesystem::exists(temp / "shop" / "approved.txt"));
}

TEST_F(ClaudeWorkerTest, ADeclinedCommandDoesNotRunAndFailsTheTask) {
  model.queue("/v1/messages", messages::tool_use("toolu_1", "Bash", touch_call()));
  model.queue("/v1/messages", messages::text("I could not make it."));
  start_task("Make the file.", true);
  ASSERT_TRUE(answer_shown_approval(false));
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "failed");
  // The denial fails the task even though the model still replied afterwards.
  EXPECT_EQ(report["error"],
            "Claude Code could not execute one or more actions because permission was denied");
  EXPECT_FALSE(std::filesystem::exists(temp / "shop" / "approved.txt"));
}

}  // namespace
}  // namespace tidewell::worker
