#pragma once
// The driver of Claude Code in stream-json mode ("-p" with stream-json input
// and output, permission prompts over stdio): one JSON object per line both
// ways. It performs the control handshake, sends the prompt as one user
// message, streams the assistant's text to the worker, turns each
// "can_use_tool" check into a local approval, follows the session state and
// the background tasks, and accepts only foreground completion: work the tool
// would go on with after its result makes the task fail.

#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/agent_run.h"
#include "agents/agent_runner.h"
#include "agents/run_control.h"
#include "kit/result.h"
#include "model/task_outbox.h"

namespace tidewell::agents {

// The session state and background tasks Claude Code has reported.
struct ClaudeActivity {
  std::optional<std::string> session_state;
  std::set<std::string> background_tasks;  // at most 32
};

// Follows one "system" message: a "session_state_changed" state, tasks
// started, and tasks ended by "task_updated" or "task_notification". Fails
// with "Claude Code started too many simultaneous tasks" for a 33rd task.
Result<void> track_claude_background_tasks(ClaudeActivity& activity, const nlohmann::json& message);

// No state reported yet, or exactly "idle".
bool session_idle_or_unknown(const ClaudeActivity& activity);

// The final answer (the successful result's text, else the streamed text),
// or why the task failed. Once the handshake is done the run's interrupt
// message is the interrupt control request; a success clears it.
Result<std::string> run_claude_stream_json(const AgentRunRequest& request, AgentRun& run,
                                           kit::Sender<AgentEvent>& events,
                                           kit::Receiver<model::ApprovalAnswer>& approvals,
                                           const RunControl& control, const std::stop_token& stop);

// Reopening a saved Claude session from the receiver is not offered here;
// always the sentence that says so.
std::string open_saved_claude_session(const model::SavedAgentSession& saved_session);

}  // namespace tidewell::agents
