#pragma once
// The driver of Codex's application server ("codex app-server --listen
// stdio://"): one JSON object per line, requests with ids, notifications
// without. It performs the handshake (initialize, initialized, thread/start),
// runs one turn with the task's prompt under on-request approvals in a
// workspace-write sandbox without network access, streams the reply text to
// the worker, turns command and file-change approval requests into local
// approvals, and refuses every other request of the server.

#include <stop_token>
#include <string>

#include "agents/agent_run.h"
#include "agents/agent_runner.h"
#include "agents/run_control.h"
#include "kit/result.h"

namespace tidewell::agents {

// The final answer (the completed agent messages, else the streamed output),
// or why the turn failed. While the turn runs, the run's interrupt message
// is the turn/interrupt request of the current turn.
Result<std::string> run_codex_app_server(const AgentRunRequest& request, AgentRun& run,
                                         kit::Sender<AgentEvent>& events,
                                         kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
                                         const std::stop_token& stop);

}  // namespace tidewell::agents
