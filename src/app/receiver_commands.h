#pragma once
// The receiver's command bodies and what they work with.

#include "api/api_client.h"
#include "app/commands.h"
#include "discovery/agent_checks.h"
#include "kit/clock.h"
#include "platform/credential_store.h"
#include "updates/update_context.h"
#include "worker/shared.h"

namespace tidewell::app {

// What the command bodies reach beyond their arguments. Owned by the shell
// (or a test) and outlives every body it started.
struct CommandContext {
  worker::Shared& shared;
  kit::Clock& clock;
  // How agent detection runs; tests hold it open or shorten its limits.
  discovery::AgentDetection detection;
  // Where pairing tokens are kept.
  platform::CredentialStore& credentials = platform::system_credential_store();
  // How service requests travel; tests shorten the limit and trust their
  // loopback service.
  api::HttpSettings http = {};
  // The update operations the two update commands start; without them those
  // commands stay unavailable.
  updates::UpdateContext* updates = nullptr;
};

// Answers null for success, or the failure's sentence.
void answer_outcome(const CommandReply& reply, const Result<void>& outcome);

// Every command's body for the running receiver: the built ones over
// `default_command_bodies()`.
CommandBodies receiver_command_bodies(CommandContext& context);

}  // namespace tidewell::app
