#include "agents/agent_launch.h"

namespace tidewell::agents {

platform::ProcessSpec agent_process_spec(const AgentRunRequest& request) {
  platform::ProcessSpec spec;
  spec.executable = request.executable;
  spec.working_folder = request.workspace;
  switch (request.kind) {
    case model::AgentKind::codex:
      spec.arguments = {"app-server", "--listen", "stdio://"};
      break;
    case model::AgentKind::claude:
      spec.arguments = {"-p",          "--input-format",  "stream-json", "--output-format", "stream-json",
                        "--verbose",   "--permission-mode", "default",   "--permission-prompt-tool", "stdio",
                        "--max-turns", "30"};
      if (request.save_agent_history) {
        spec.arguments.push_back("--name");
        spec.arguments.push_back(request.session_name);
      } else {
        spec.arguments.push_back("--no-session-persistence");
      }
      spec.remove_environment = {"CLAUDECODE"};
      spec.set_environment = {{"CLAUDE_CODE_SDK_READS_SESSION_STATE", "1"}};
      break;
    default:
      spec.arguments = {"acp"};
      break;
  }
  return spec;
}

Result<std::unique_ptr<platform::ProcessTree>> supervise_in_job(const platform::ProcessSpec& spec) {
  return platform::ProcessTree::start(spec);
}

}  // namespace tidewell::agents
