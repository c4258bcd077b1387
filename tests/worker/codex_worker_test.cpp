// The real Codex application server run by the worker: tasks from the test
// service, the model's replies from the fake model service.

#include <gtest/gtest.h>

#include "agents/agent_task.h"
#include "support/fake_model/fake_model.h"
#include "support/test_agents/test_agents.h"
#include "worker/task_commands.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using testing::FakeModelService;
using testing::ModelReply;
using testing::Reply;
using testing::Request;
namespace responses = testing::responses;

constexpr const char* kReportPath = "/receiver/v1/tasks/t1/report";

class CodexWorkerTest : public WorkerFixture {
 protected:
  void SetUp() override {
    // Skips when Codex cannot run here.
    if (std::string reason = testing::codex_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
    // Points the Codex home at the fake model's base URL, then has the worker use that Codex
    // executable through a real AgentTaskRunner.
    home.emplace(temp / "codex-run", model.base_url());
    codex_executable = home->executable();
    agent_runner = &real_runner;
  }

  // The receiver claims one Codex task with `prompt` on its first pass.
  void start_task(const std::string& prompt, bool save_history, std::optional<std::string> codex_model = {}) {
    nlohmann::json task = {{"id", "t1"},          {"title", ""},          {"agent", "codex"},
                           {"workspaceId", "shop"}, {"prompt", prompt},      {"saveAgentHistory", save_history},
                           {"status", "running"},  {"claimToken", "ct"}};
    service.queue("POST", "/receiver/v1/claim", Reply::json(200, nlohmann::json{{"task", task}}.dump()));
    model::Persisted state = paired_state();
    // An unset codex_model leaves the config without one; a set one is stored exactly as given,
    // spaces included.
    state.config.codex_model = std::move(codex_model);
    start(std::move(state));
    run_pass();
  }

  // The final report, once it has been delivered.
  nlohmann::json final_report() {
    nlohmann::json found;
    // On each poll, scans every report request for t1 and keeps the last whose status is neither
    // running nor needs_approval, for up to 120 s.
    service.wait_until([&](const std::vector<Request>& requests) {
      for (const auto& r : requests) {
        if (r.path != kReportPath) continue;
        auto body = nlohmann::json::parse(r.body);
        if (body["status"] != "running" && body["status"] != "needs_approval") found = body;
      }
      return !found.is_null();
    }, std::chrono::seconds(120));
    return found;
  }

  // Waits for the approval the worker shows, and answers it.
  std::optional<model::ApprovalRequest> answer_shown_approval(bool approve) {
    std::optional<model::ApprovalRequest> shown;
    // Returns nullopt if no approval shows before eventually gives up; otherwise answers it and
    // returns what was shown.
    if (!eventually([&](ReceiverState& s) {
          if (s.view.active && s.view.active->approval) shown = s.view.active->approval;
          return shown.has_value();
        })) {
      return std::nullopt;
    }
    EXPECT_TRUE(answer_approval(*shared, shown->id, approve).ok());
    return shown;
  }

  static nlohmann::json touch_call() {
    // An exec_command call asking for escalated sandbox permissions that appends one line to
    // made.txt; the run stops for approval before it.
    return {{"cmd", "echo ran >> made.txt"}, {"sandbox_permissions", "require_escalated"}, {"justification", "needs it"}};
  }

  // Declared before home, which is built from its base URL.
  FakeModelService model;
  std::optional<testing::CodexHome> home;
  kit::SystemClock real_clock;
  agents::AgentTaskRunner real_runner{real_clock};
};

TEST_F(CodexWorkerTest, ReportsTheModelsAnswerFromATemporaryThread) {
  model.queue("/v1/responses", responses::message("Hello from the model."));
  // The model name is given with spaces around it.
  start_task("Say hello.", false, " mock-model ");
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Hello from the model.");
  EXPECT_EQ(report["error"], nullptr);
  // Without history the run goes on only once Codex confirmed a temporary
  // thread; the model's name arrives trimmed.
  auto asked = model.requests_to("/v1/responses");
  ASSERT_EQ(asked.size(), 1u);
  // The model request carried the trimmed name and the prompt.
  EXPECT_EQ(asked[0].json()["model"], "mock-model");
  EXPECT_NE(asked[0].body.find("Say hello."), std::string::npos);
}

TEST_F(CodexWorkerTest, AnApprovedCommandRunsOnce) {
  model.queue("/v1/responses", responses::function_call("call_1", "exec_command", touch_call()));
  model.queue("/v1/responses", responses::message("Made it."));
  start_task("Make the file.", true);
  auto shown = answer_shown_approval(true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Codex requests command approval");
  EXPECT_NE(shown->details.find("echo ran >> made.txt"), std::string::npos);
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["output"], "Made it.");
  // Exactly one line shows the approved command ran once.
  EXPECT_EQ(testing::read_whole_file(temp / "shop" / "made.txt"), "ran\n");
}

TEST_F(CodexWorkerTest, ADeclinedCommandDoesNotRunAndFailsTheTask) {
  model.queue("/v1/responses", responses::function_call("call_1", "exec_command", touch_call()));
  model.queue("/v1/responses", responses::message("I could not make it."));
  start_task("Make the file.", true);
  ASSERT_TRUE(answer_shown_approval(false));
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "failed");
  EXPECT_EQ(report["error"], "A Codex action was denied; the task was not marked successful");
  // A declined command leaves no made.txt behind.
  EXPECT_FALSE(std::filesystem::exists(temp / "shop" / "made.txt"));
}

TEST_F(CodexWorkerTest, AModelThatRefusesTheKeyFailsWithCodexsError) {
  // The fake model refuses with a 401 invalid-key error body.
  model.queue("/v1/responses",
              ModelReply::error(401, R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})"));
  start_task("Say hello.", true);
  nlohmann::json report = final_report();
  EXPECT_EQ(report["status"], "failed");
  std::string error = report["error"].get<std::string>();
  // rfind at position 0 tests the prefix: the error starts with "Codex error: " and also mentions
  // 401.
  EXPECT_EQ(error.rfind("Codex error: ", 0), 0u) << error;
  EXPECT_NE(error.find("401"), std::string::npos) << error;
}

}  // namespace
}  // namespace tidewell::worker
