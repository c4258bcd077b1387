#pragma once
// The receiver's command bodies and what they work with.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/commands.h"
#include "discovery/agent_checks.h"
#include "kit/clock.h"
#include "platform/autostart.h"
#include "worker/shared.h"

namespace tidewell::app {

// What the command bodies reach beyond their arguments. Owned by the shell
// (or a test) and outlives every body it started.
struct CommandContext {
  worker::Shared& shared;
  kit::Clock& clock;
  // How agent detection runs; tests hold it open or shorten its limits.
  discovery::AgentDetection detection;
  // Start at sign-in: the desktop's entry for this receiver (nothing when no
  // configuration folder exists) and what it starts (nothing when the
  // program's own path is unknown).
  std::optional<std::filesystem::path> autostart_entry{};
  std::optional<platform::AutostartProgram> autostart_program{};
  // Browser opens: how an address is opened (the desktop's opener when
  // empty) and how long a command waits for one, the wait for the earlier
  // open of its kind included.
  std::function<bool(const std::string& address)> open_address{};
  std::chrono::milliseconds open_limit{5000};
};

// Every command's body for the running receiver: the built ones over
// `default_command_bodies()`.
CommandBodies receiver_command_bodies(CommandContext& context);

}  // namespace tidewell::app
