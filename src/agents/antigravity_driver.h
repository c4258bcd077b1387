#pragma once
// The driver of Antigravity over the Agent Client Protocol ("agy acp"):
// JSON-RPC 2.0, one JSON value per line, the receiver as the client. It sets
// up one session in the agent's Default mode, sends the task's prompt as one
// turn, lets each tool operation go ahead only after a one-time local
// approval of its exact description, streams the answer text to the worker,
// and refuses every client capability the agent asks for.

#include <stop_token>
#include <string>

#include "agents/agent_run.h"
#include "agents/agent_runner.h"
#include "agents/run_control.h"
#include "kit/result.h"

namespace tidewell::agents {

// The answer text, or why the run failed. Once the session exists the run's
// interrupt message is its session/cancel notification, and every permission
// request not yet answered is in the run's pending permission ids.
Result<std::string> run_antigravity_acp(const AgentRunRequest& request, AgentRun& run,
                                        kit::Sender<AgentEvent>& events,
                                        kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
                                        const std::stop_token& stop);

// After the driver's answer: closes the agent's input and waits, within the
// answer limit, for both a clean exit and the clean end of its output, in
// either order. Only the session's harmless updates may come meanwhile.
// Clears the interrupt message on success.
Result<std::string> await_antigravity_exit(AgentRun& run, std::string answer, const RunControl& control,
                                           const std::stop_token& stop);

}  // namespace tidewell::agents
