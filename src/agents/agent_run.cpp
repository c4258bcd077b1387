/*
 * Starts an agent process with its two output readers and tears it down again. spawn_agent takes
 * the child's three pipes, then starts one jthread per output pipe, both feeding one bounded
 * channel whose receiving end the run keeps. release_agent_run undoes this in a set order, and the
 * destructor calls it, so a run that fails halfway is still cleaned up when it is dropped.
 */
#include "agents/agent_run.h"

#include "agents/agent_launch.h"
#include "agents/agent_stream.h"
#include "model/json.h"

namespace tidewell::agents {

AgentRun::~AgentRun() { release_agent_run(*this); }

Result<AgentRun> spawn_agent(const AgentRunRequest& request) {
  auto started = supervise_in_job(agent_command(request));
  if (!started.ok()) return fail("Could not start the agent: " + started.error());
  AgentRun run;
  run.child = std::move(started.value());
  // A missing pipe ends the process when `run` is dropped.
  run.input = run.child->take_input();
  if (!run.input) return fail("Agent stdin was unavailable");
  std::shared_ptr<platform::PipeReader> output = run.child->take_output();
  if (!output) return fail("Agent stdout was unavailable");
  std::shared_ptr<platform::PipeReader> error = run.child->take_error();
  if (!error) return fail("Agent stderr was unavailable");

  auto channel = kit::make_channel<AgentStreamItem>(kAgentStreamCapacity);
  run.stream = std::move(channel.second);
  AgentStreamSender output_sender = std::move(channel.first);
  // Copying the sender gives each reader its own end of the one channel.
  AgentStreamSender error_sender = output_sender;
  run.readers[0] = std::jthread([output, sender = std::move(output_sender)](std::stop_token stop) mutable {
    read_agent_stdout_lines(*output, std::move(sender), stop);
  });
  run.readers[1] = std::jthread([error, sender = std::move(error_sender)](std::stop_token stop) mutable {
    pump_agent_stderr(*error, std::move(sender), stop);
  });
  return run;
}

void release_agent_run(AgentRun& run) {
  // The tree is killed before the readers are stopped and joined, so they are not left waiting on
  // output from a running agent.
  if (run.child) run.child->kill_tree();
  for (auto& reader : run.readers) reader = std::jthread();  // stops and joins
  run.input.reset();
  run.stream.reset();
  run.child.reset();  // returns once the keeper has reaped the whole tree
  run.stderr_text.clear();
  run.interrupt_message.reset();
  run.pending_permission_ids.clear();
}

void remove_pending_permission_id(AgentRun& run, const nlohmann::json& id) {
  std::erase_if(run.pending_permission_ids,
                [&](const nlohmann::json& pending) { return model::json_values_equal(pending, id); });
}

}  // namespace tidewell::agents
