#pragma once
// Driving an agent run to its end: the kind's driver until it has the final
// answer, then the agent's own exit, all the while watching the stop signal
// and the worker's event listener; and interrupting the agent's turn when
// the run has to end early.

#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/agent_run.h"
#include "agents/agent_runner.h"
#include "agents/run_control.h"
#include "kit/result.h"

namespace tidewell::agents {

struct DriveEnd {
  enum class Kind { succeeded, failed, stopped, listener_closed };
  Kind kind = Kind::failed;
  std::string text;  // the answer, or the failure

  friend bool operator==(const DriveEnd&, const DriveEnd&) = default;
};

// Runs the driver of `request.kind` and then the completion wait. The stop
// signal and the closing of the worker's event receiver raise one stop that
// every wait of the run watches, so the run returns at the wait it stood in:
// `stopped` or `listener_closed`.
DriveEnd drive_agent_run(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
                         kit::Receiver<model::ApprovalAnswer>& approvals, const kit::StopReceiver& stop_signal,
                         const RunControl& control);

// After the driver's answer (Codex, Claude Code): closes the agent's input
// and waits for the agent to exit. Its answer when it exits with 0; else
// "Agent exited with exit code: N: " and its trimmed standard error (what it
// wrote before it ended, passed on by the reader within the limit), or
// "Agent did not exit after completing its response" when the output stays
// open past the answer limit or the process outlives its closed output by
// the output limit. Standard error keeps being collected meanwhile;
// anything else the agent writes is dropped. kAgentWaitStopped on a stop.
Result<std::string> await_agent_exit(AgentRun& run, std::string answer, const RunControl& control,
                                     const std::stop_token& stop);

// Answers the open permission requests of the run as cancelled, writes
// `interrupt`, then reads until the agent reports the end of its turn; every
// other message is dropped. Everything it does ends at `deadline` on the
// run's clock (kAgentWaitStopped). A failure is the first write or read
// failure.
Result<void> interrupt_agent_turn(AgentRun& run, const nlohmann::json& interrupt, const RunControl& control,
                                  kit::Clock::Instant deadline);

}  // namespace tidewell::agents
