#pragma once
// The receiver's command bodies and what they work with.

#include "app/commands.h"
#include "discovery/agent_checks.h"
#include "kit/clock.h"
#include "worker/shared.h"

namespace tidewell::app {

// What the command bodies reach beyond their arguments. Owned by the shell
// (or a test) and outlives every body it started.
struct CommandContext {
  worker::Shared& shared;
  kit::Clock& clock;
  // How agent detection runs; tests hold it open or shorten its limits.
  discovery::AgentDetection detection;
};

// Every command's body for the running receiver: the built ones over
// `default_command_bodies()`.
CommandBodies receiver_command_bodies(CommandContext& context);

}  // namespace tidewell::app
