#pragma once
// A worker that runs a real coding agent on a real clock, the agent's model
// replies coming from the fake model service, for one task "t1".

#include <optional>
#include <vector>

#include "agents/agent_task.h"
#include "support/fake_model/fake_model.h"
#include "worker/task_commands.h"
#include "worker_fixture.h"

namespace tidewell::worker {

class RealAgentWorkerFixture : public WorkerFixture {
 protected:
  RealAgentWorkerFixture() { agent_runner = &real_runner; }

  // The task's final report, once it has been delivered.
  nlohmann::json final_report() {
    nlohmann::json found;
    service.wait_until(
        [&](const std::vector<testing::Request>& requests) {
          for (const auto& r : requests) {
            if (r.path != "/receiver/v1/tasks/t1/report") continue;
            auto body = nlohmann::json::parse(r.body);
            if (body["status"] != "running" && body["status"] != "needs_approval") found = body;
          }
          return !found.is_null();
        },
        std::chrono::seconds(120));
    return found;
  }

  // Waits for the approval the worker shows, and answers it.
  std::optional<model::ApprovalRequest> answer_shown_approval(bool approve) {
    std::optional<model::ApprovalRequest> shown;
    if (!eventually([&](ReceiverState& s) {
          if (s.view.active && s.view.active->approval) shown = s.view.active->approval;
          return shown.has_value();
        })) {
      return std::nullopt;
    }
    EXPECT_TRUE(answer_approval(*shared, shown->id, approve).ok());
    return shown;
  }

  testing::FakeModelService model;
  kit::SystemClock real_clock;
  agents::AgentTaskRunner real_runner{real_clock, kPatientAgentTiming};
};

}  // namespace tidewell::worker
