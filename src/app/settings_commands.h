#pragma once
// Changing the person's settings (`save_settings`) and detecting the agents
// again (`scan_agents`). Both run one agent detection and answer once it has
// ended; they refuse while the receiver is busy.

#include <optional>
#include <string_view>

#include "app/receiver_commands.h"

namespace tidewell::app {

inline constexpr std::string_view kDetectionRunning =
    "Agent detection is already running. Wait for it to finish.";
inline constexpr std::string_view kProjectScanRunning =
    "Wait for local project discovery to finish before changing settings.";
inline constexpr std::string_view kTaskOrRequestRunning =
    "Wait for the current task or connection request to finish before scanning agents or changing settings.";
inline constexpr std::string_view kDisconnectBeforeNewRoot =
    "Disconnect this computer before changing its backend URL.";

// Why settings cannot change and agents cannot be detected now, first
// reason first: an update installing, a detection or a project scan running,
// a task shown, a request under way or a claim not yet settled. Nothing when
// none holds. Call with the state lock held.
std::optional<std::string_view> settings_busy_reason(const worker::ReceiverState& state);

void add_settings_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
