#pragma once
// The receiver's start: the saved pairing credential opened beside one agent
// detection, then the task worker for the rest of the process.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "discovery/agent_checks.h"
#include "platform/credential_store.h"
#include "worker/shared.h"
#include "worker/worker_loop.h"

namespace tidewell::app {

inline constexpr std::string_view kConnectionUnavailable = "Connection unavailable";

// What the start works with. The worker's clock also times the credential.
struct StartUpContext {
  // Shared with the credential job, which may outlive the start's wait.
  std::shared_ptr<platform::CredentialStore> credentials;
  std::chrono::milliseconds credential_limit = std::chrono::seconds(30);
  discovery::AgentDetection detection;
  worker::WorkerContext worker;
};

// Opens the saved credential `credential_id` (when a pairing is stored) on
// the side, detects and stores the agents, asks for a heartbeat, then runs
// the worker until `stop` (never, in the receiver). Returns only once the
// credential opening has ended too.
void start_receiver(std::optional<std::string> credential_id, worker::Shared& shared,
                    const StartUpContext& context, std::stop_token stop = {});

// Reads the token of `credential_id` on a thread of its own and waits for it
// within the credential limit, then applies the token or the failure while
// the stored pairing still has that credential id. A late token is dropped;
// a stop ends the wait and changes nothing.
void open_saved_credential(const std::string& credential_id, worker::Shared& shared,
                           const StartUpContext& context, std::stop_token stop = {});

}  // namespace tidewell::app
