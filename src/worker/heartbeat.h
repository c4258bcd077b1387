#pragma once
// One heartbeat attempt, shared by the worker loop and a running task's
// monitor: tell the service which agents can run, which folders are shared
// and whether receiving is paused.

#include <stop_token>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/endpoints.h"
#include "model/config.h"
#include "model/connection.h"
#include "worker/shared.h"

namespace tidewell::worker {

struct HeartbeatAttempt {
  enum class Kind {
    skipped,           // the state was not ready, or changed before sending
    invalid_settings,  // the settings no longer pass their checks here
    sent,
    failed,
  };
  Kind kind = Kind::skipped;
  std::string message;  // why, for invalid_settings and failed
};

// Checks the state, snapshots the settings and usable agents, validates the
// settings (agent executables aside: a missing one only makes that agent
// unusable), sends, and on success clears `force_heartbeat` and shows the
// receiver's status. Sets `busy` only around the request.
HeartbeatAttempt attempt_heartbeat(Shared& shared, const api::ApiClient& client,
                                   const model::ConnectionIdentity& identity, std::stop_token stop = {});

// The heartbeat for these settings and usable agent kinds.
api::Heartbeat heartbeat_for(const model::Config& config, const std::vector<std::string>& kinds);

}  // namespace tidewell::worker
