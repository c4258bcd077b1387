#pragma once
// What ties a running task to the service and to the person: a monitor pass
// on every tick, the stop signal, and the agent's approval requests.

#include <stop_token>
#include <string>

#include "api/api_client.h"
#include "kit/clock.h"
#include "kit/stop_signal.h"
#include "model/approval_request.h"
#include "model/connection.h"
#include "worker/shared.h"

namespace tidewell::worker {

// What one run keeps for its monitor passes.
struct RunMonitor {
  const api::ApiClient& client;
  const model::ConnectionIdentity& identity;
  std::string task_id;
  std::string claim_token;
  kit::StopSender stop;
  std::stop_token worker_stop;               // the worker's own stop (quitting)
  std::string reported_status = "running";  // the last status the service accepted
  bool stop_requested = false;               // the monitor raised the stop
  kit::Clock::Instant heartbeat_stamp;       // the monitor's heartbeat counts from here
};

// One monitor pass: report a changed "running"/"needs_approval" status, ask
// whether the task was cancelled or ended elsewhere (and stop it then), and
// keep the heartbeat going. A stop of the run raised while the pass waits
// abandons the request it waits for; the pass returns once that request has
// ended. A pass that starts after the run's stop runs to its end, unless the
// worker itself stops: that abandons any pass at once.
void monitor_task(RunMonitor& run, Shared& shared, kit::Clock& clock, std::chrono::seconds heartbeat_interval);

// An agent's approval request, with the lock held: answered at once when the
// person chose automatic approval for the agent and the answer channel takes
// it; otherwise shown, or queued behind the one shown.
void auto_approve_request(ReceiverState& state, const model::ConnectionIdentity& identity, const std::string& task_id,
                          model::ApprovalRequest request);

}  // namespace tidewell::worker
