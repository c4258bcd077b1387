#pragma once
// The receiver's command bodies and what they work with.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "app/commands.h"
#include "discovery/agent_checks.h"
#include "kit/clock.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/desktop/native_dialogs.h"
#include "platform/folder_dialog.h"
#include "project_discovery/scan_runner.h"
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
  // How project scans and folder resolutions run; tests hold or shorten them.
  project_discovery::ScanRunner scans = {};
  // The folder and file dialogs the person answers; tests script them.
  std::shared_ptr<platform::FolderDialog> dialogs = platform::native_dialogs();
};

// Answers null for success, or the failure's sentence.
void answer_outcome(const CommandReply& reply, const Result<void>& outcome);

// Every command's body for the running receiver: the built ones over
// `default_command_bodies()`.
CommandBodies receiver_command_bodies(CommandContext& context);

}  // namespace tidewell::app
