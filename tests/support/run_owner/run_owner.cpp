// run_owner EXECUTABLE WORKSPACE
//
// Starts EXECUTABLE as a Codex agent run in WORKSPACE, writes
// "started <pid>\n" to standard output and then waits forever without
// reading anything, the way a receiver holds a running agent. Tests kill it
// with SIGKILL and check that the whole process tree of the run ends with it.

#include <unistd.h>

#include <cstdio>

#include "agents/agent_run.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tidewell::agents::AgentRunRequest request;
  request.executable = argv[1];
  request.workspace = argv[2];
  request.kind = tidewell::model::AgentKind::codex;
  auto run = tidewell::agents::spawn_agent(request);
  if (!run.ok()) {
    std::fprintf(stderr, "%s\n", run.error().c_str());
    return 1;
  }
  std::printf("started %d\n", run->child->pid());
  std::fflush(stdout);
  for (;;) pause();
}
