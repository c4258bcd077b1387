#pragma once
// How an agent process is described and started under supervision.

#include <memory>
#include <string>

#include "agents/agent_run_request.h"
#include "kit/result.h"
#include "platform/process_tree.h"

namespace tidewell::agents {

// The process a run starts: the request's executable started directly with
// the kind's exact arguments and environment changes, in the request's
// folder, with its three standard streams on pipes.
//   codex:       "app-server" "--listen" "stdio://"
//   claude:      "-p" "--input-format" "stream-json" "--output-format"
//                "stream-json" "--verbose" "--permission-mode" "default"
//                "--permission-prompt-tool" "stdio" "--max-turns" "30", then
//                "--name" and the session name when history is kept, else
//                "--no-session-persistence"; "CLAUDECODE" removed and
//                "CLAUDE_CODE_SDK_READS_SESSION_STATE" set to "1"
//   antigravity: "acp"
platform::ProcessCommand agent_command(const AgentRunRequest& request);

// Starts a process so that it and everything it starts end together: when
// the returned tree is released or killed, and when the receiver dies. The
// process runs nothing of its own before it is supervised. A failure is the
// system's description of why it could not start; then nothing is left
// running. Agent runs and agent probes both start their processes here.
Result<std::unique_ptr<platform::ProcessTree>> supervise_in_job(const platform::ProcessCommand& command);

}  // namespace tidewell::agents
