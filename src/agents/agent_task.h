#pragma once
// One run of one agent for one claimed task, from the run request to its
// outcome, and the runner the task worker starts runs with.

#include "agents/agent_runner.h"
#include "agents/agent_timing.h"
#include "kit/clock.h"

namespace tidewell::agents {

// Checks the request, starts the agent, drives it to its answer and its
// exit, and on any other end interrupts its turn and ends its processes.
// Refusals before the start (no process is started): "Cancelled" (the stop
// was already raised), "The prompt is empty", "Antigravity does not support
// temporary task history in this receiver.", "Choose an existing absolute
// workspace folder", "Choose the native agent executable, not a .cmd or .bat
// launcher". After the start: the failure cut to 32768 bytes, "Cancelled"
// on a stop, "The local task listener closed" once the worker stopped
// listening. No process of the run outlives it.
AgentOutcome run_agent_task(AgentRunRequest request, kit::Sender<AgentEvent> events,
                            kit::Receiver<model::ApprovalAnswer> approvals, kit::StopReceiver stop_signal,
                            kit::Clock& clock, const AgentTiming& timing);

// Runs the real agents.
class AgentTaskRunner final : public AgentRunner {
 public:
  explicit AgentTaskRunner(kit::Clock& clock, AgentTiming timing = {}) : clock_(clock), timing_(timing) {}

  AgentOutcome run(AgentRunRequest request, kit::Sender<AgentEvent> events,
                   kit::Receiver<model::ApprovalAnswer> answers, kit::StopReceiver stop) override {
    return run_agent_task(std::move(request), std::move(events), std::move(answers), std::move(stop), clock_,
                          timing_);
  }

 private:
  kit::Clock& clock_;
  AgentTiming timing_;
};

}  // namespace tidewell::agents
