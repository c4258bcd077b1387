#pragma once
// A scripted agent runner: each run records its request and plays a script
// the test gives, through the run's real channels.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "agents/agent_runner.h"

namespace tidewell::worker {

struct FakeRun {
  agents::AgentRunRequest request;
  kit::Sender<agents::AgentEvent> events;
  kit::Receiver<model::ApprovalAnswer> answers;
  kit::StopReceiver stop;

  void send(agents::AgentEvent event) { events.send(std::move(event)); }
  // Blocks until the stop is raised; answers as a stopped run does.
  agents::AgentOutcome wait_for_stop() {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, stop.token(), [] { return false; });
    return agents::AgentOutcome::failure("Cancelled");
  }
};

class FakeRunner : public agents::AgentRunner {
 public:
  using Script = std::function<agents::AgentOutcome(FakeRun&)>;

  // The script every run plays; by default the agent answers "done".
  Script script = [](FakeRun&) { return agents::AgentOutcome::answer("done"); };

  agents::AgentOutcome run(agents::AgentRunRequest request, kit::Sender<agents::AgentEvent> events,
                           kit::Receiver<model::ApprovalAnswer> answers, kit::StopReceiver stop) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.push_back(request);
    }
    FakeRun run{std::move(request), std::move(events), std::move(answers), std::move(stop)};
    return script(run);
  }

  std::vector<agents::AgentRunRequest> requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<agents::AgentRunRequest> requests_;
};

}  // namespace tidewell::worker
