#pragma once
// What passes between the task worker and one agent run, and the runner that
// starts runs. The run talks to the worker only through three channels: its
// events to the worker, the person's approval answers to the run, and the
// stop signal.

#include <string>
#include <variant>

#include "agents/agent_run_request.h"
#include "kit/channel.h"
#include "kit/stop_signal.h"
#include "model/approval_request.h"

namespace tidewell::agents {

// The next piece of live output.
struct OutputEvent {
  std::string text;
};
// The agent asks for permission.
struct ApprovalEvent {
  model::ApprovalRequest request;
};
// A short status line, such as "Starting Codex with workspace write access".
struct StatusEvent {
  std::string text;
};
// The agent's own session id.
struct SessionEvent {
  std::string id;
};

using AgentEvent = std::variant<OutputEvent, ApprovalEvent, StatusEvent, SessionEvent>;

// Capacities of a run's channels.
inline constexpr std::size_t kAgentEventCapacity = 64;
inline constexpr std::size_t kApprovalAnswerCapacity = 4;

// How a run ended: the agent's final answer, or why it failed.
struct AgentOutcome {
  bool success = false;
  std::string text;  // the answer, or the failure message

  static AgentOutcome answer(std::string text) { return {true, std::move(text)}; }
  static AgentOutcome failure(std::string message) { return {false, std::move(message)}; }

  friend bool operator==(const AgentOutcome&, const AgentOutcome&) = default;
};

// Runs one agent to its end. Called on a thread of its own; returns when the
// run is over. A raised stop ends it with the failure "Cancelled".
class AgentRunner {
 public:
  virtual ~AgentRunner() = default;
  virtual AgentOutcome run(AgentRunRequest request, kit::Sender<AgentEvent> events,
                           kit::Receiver<model::ApprovalAnswer> answers, kit::StopReceiver stop) = 0;
};

}  // namespace tidewell::agents
