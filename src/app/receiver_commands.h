#pragma once
// The receiver's command bodies and what they work with.

#include <memory>

#include "app/commands.h"
#include "discovery/agent_checks.h"
#include "kit/clock.h"
#include "platform/desktop/native_dialogs.h"
#include "platform/folder_dialog.h"
#include "project_discovery/scan_runner.h"
#include "worker/shared.h"

namespace tidewell::app {

// What the command bodies reach beyond their arguments. Owned by the shell
// (or a test) and outlives every body it started.
struct CommandContext {
  worker::Shared& shared;
  kit::Clock& clock;
  // How agent detection runs; tests hold it open or shorten its limits.
  discovery::AgentDetection detection;
  // How project scans and folder resolutions run; tests hold or shorten them.
  project_discovery::ScanRunner scans = {};
  // The folder and file dialogs the person answers; tests script them.
  std::shared_ptr<platform::FolderDialog> dialogs = platform::native_dialogs();
};

// Every command's body for the running receiver: the built ones over
// `default_command_bodies()`.
CommandBodies receiver_command_bodies(CommandContext& context);

}  // namespace tidewell::app
