#pragma once
// `receiver_state`: the one snapshot of the receiver the page polls.

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "kit/result.h"
#include "model/receiver_view.h"
#include "worker/shared.h"

namespace tidewell::app {

struct CommandContext;

inline constexpr std::string_view kCannotReadAutostart = "Cannot read the start-at-login setting.";

// Under the lock: refreshes the members derived from other state (the
// settings, whether the token is open, the saved agent session and start at
// sign-in from `autostart_entry`) and copies the view. Only the copy is
// answered; a failed sign-in query keeps the other refreshes.
Result<model::ReceiverStateView> snapshot_receiver_state(
    worker::Shared& shared, const std::optional<std::filesystem::path>& autostart_entry);

// The snapshot written as JSON, after the lock is released.
Result<std::string> receiver_state(worker::Shared& shared,
                                   const std::optional<std::filesystem::path>& autostart_entry);

void add_state_command(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
