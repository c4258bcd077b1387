#pragma once
// The receiver's background loop. Every few seconds one pass: poll a pairing
// that waits for approval, notice an expired pairing, deliver a result a
// restart left behind, send the heartbeat, deliver the project catalog,
// answer the service's project searches, then claim work. Passes never
// overlap; a claimed task runs inside its pass.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agents/agent_runner.h"
#include "api/api_client.h"
#include "api/endpoints.h"
#include "kit/clock.h"
#include "model/pairing.h"
#include "project_discovery/scan_runner.h"
#include "worker/shared.h"
#include "worker/timing.h"

namespace tidewell::worker {

// What the loop waits on and talks through.
struct WorkerContext {
  kit::Clock& clock;
  agents::AgentRunner& runner;
  Timing timing;
  api::HttpSettings http;
  project_discovery::ScanRunner scans = {};  // for the service's project searches
};

// Runs passes until `stop` is requested.
void run_worker(Shared& shared, const WorkerContext& context, std::stop_token stop);

// The client of the stored pairing: its service root, the token in memory and
// the device id once the pairing is approved.
Result<api::ApiClient> api_client_for_state(const ReceiverState& state, const api::HttpSettings& http);

// The stored claim id, or a new one stored in its place when there is none.
std::string take_claim_id(std::optional<std::string>& pending_claim);

// True when the pairing's expiry does not read as a date-time or is at or
// before `now`.
bool pairing_expiry_passed(const model::Pairing& pairing, std::chrono::system_clock::time_point now);

}  // namespace tidewell::worker
