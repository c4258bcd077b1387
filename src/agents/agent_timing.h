#pragma once
// Every time limit of an agent run, measured on the run's clock. Tests hand
// in a manual clock and move it themselves.

#include <chrono>

namespace tidewell::agents {

struct AgentTiming {
  // After the answer, for the agent to exit once its input is closed.
  std::chrono::milliseconds exit_after_answer{5000};
  // Once the agent's output has closed, for the process itself to end.
  std::chrono::milliseconds exit_after_output{3000};
  // For an interrupted agent to end its turn before its processes are ended.
  std::chrono::milliseconds interrupt{750};
  // For the killed agent to be reaped on the stop path.
  std::chrono::milliseconds reap_after_kill{3000};
  // Codex: from the initialize request to the turn/start answer.
  std::chrono::milliseconds codex_handshake{60000};
};

}  // namespace tidewell::agents
