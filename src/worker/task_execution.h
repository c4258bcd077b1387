#pragma once
// One claimed task, from the claim reply until its result was handed to
// delivery: receipt first, then the checks, then the agent run with its
// events, monitor passes and approvals.

#include <stop_token>
#include <string>
#include <variant>

#include "agents/agent_run_request.h"
#include "api/api_client.h"
#include "model/config.h"
#include "model/connection.h"
#include "model/task.h"
#include "worker/shared.h"
#include "worker/worker_loop.h"

namespace tidewell::worker {

// Runs `task` to its delivered result (or gives it up on the paths where the
// task cannot be taken on). `stop` ends the run as a stop of the person would.
void execute_task(model::Task task, Shared& shared, const WorkerContext& context, const api::ApiClient& client,
                  const model::ConnectionIdentity& identity, std::stop_token stop);

// The checks a task must pass before it runs, with the lock held: the run
// request, or the sentence that refuses the task.
std::variant<agents::AgentRunRequest, std::string> preflight_task(const ReceiverState& state,
                                                                  const model::Config& settings,
                                                                  const model::Task& task);

}  // namespace tidewell::worker
