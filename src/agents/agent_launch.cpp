/*
 * Turns a run request into the description of the agent's process and hands it to the process tree
 * for a supervised start. The arguments depend only on the agent kind, and any kind other than
 * codex and claude takes the default branch. supervise_in_job adds nothing of its own to
 * ProcessTree::start.
 */
#include "agents/agent_launch.h"

namespace tidewell::agents {

platform::ProcessCommand agent_command(const AgentRunRequest& request) {
  platform::ProcessCommand command;
  command.executable = request.executable;
  command.working_folder = request.workspace;
  switch (request.kind) {
    case model::AgentKind::codex:
      command.arguments = {"app-server", "--listen", "stdio://"};
      break;
    case model::AgentKind::claude:
      command.arguments = {"-p",          "--input-format",  "stream-json", "--output-format", "stream-json",
                        "--verbose",   "--permission-mode", "default",   "--permission-prompt-tool", "stdio",
                        "--max-turns", "30"};
      // With history kept, the task's title names the Claude session; otherwise the session is not
      // saved at all.
      if (request.save_agent_history) {
        command.arguments.push_back("--name");
        command.arguments.push_back(request.session_name);
      } else {
        command.arguments.push_back("--no-session-persistence");
      }
      command.remove_environment = {"CLAUDECODE"};
      command.set_environment = {{"CLAUDE_CODE_SDK_READS_SESSION_STATE", "1"}};
      break;
    default:
      command.arguments = {"acp"};
      break;
  }
  return command;
}

Result<std::unique_ptr<platform::ProcessTree>> supervise_in_job(const platform::ProcessCommand& command) {
  return platform::ProcessTree::start(command);
}

}  // namespace tidewell::agents
