#pragma once
// One running agent process and everything a run holds of it.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_run_request.h"
#include "agents/agent_stream_item.h"
#include "kit/result.h"
#include "platform/pipe.h"
#include "platform/process_tree.h"

namespace tidewell::agents {

// Owned by one run and used by one operation at a time; its fields need no
// lock. Dropping it releases it (release_agent_run).
struct AgentRun {
  // The agent process with everything it starts; ending it ends them all.
  std::unique_ptr<platform::ProcessTree> child;
  // The standard-output reader first, the standard-error reader second.
  std::array<std::jthread, 2> readers;
  // The first 32768 bytes of the agent's standard error.
  std::string stderr_text;
  // Ids of permission requests that still await an answer.
  std::vector<nlohmann::json> pending_permission_ids;
  // The agent's standard input; absent once closed.
  std::unique_ptr<platform::PipeWriter> input;
  // The message that interrupts the agent's current turn, once known.
  std::optional<nlohmann::json> interrupt_message;
  // What the two readers send; closed once both have finished.
  AgentStreamReceiver stream;

  AgentRun() = default;
  AgentRun(AgentRun&&) = default;
  AgentRun& operator=(AgentRun&&) = delete;
  ~AgentRun();
};

// Starts the agent of `request` under supervision (agent_command) and
// its two output readers. Failures: "Could not start the agent: " and the
// system's description, or "Agent stdin was unavailable" (stdout, stderr);
// nothing is left running after one.
Result<AgentRun> spawn_agent(const AgentRunRequest& request);

// Removes every pending permission id equal to `id` (JSON value equality:
// a string "7" and the number 7 are different ids), keeping the others'
// order.
void remove_pending_permission_id(AgentRun& run, const nlohmann::json& id);

// Ends the agent's whole process tree and both readers, and frees everything
// the run holds. Returns when every process of the run has been reaped (a
// process that cannot be ended within a few seconds is given up on). Safe to
// call more than once.
void release_agent_run(AgentRun& run);

}  // namespace tidewell::agents
