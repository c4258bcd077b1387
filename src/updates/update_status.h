#pragma once
// The update status the window shows, and its fixed phases and sentences.

#include <optional>
#include <string>
#include <string_view>

#include "model/update_status.h"
#include "model/version.h"

namespace tidewell::updates {

using model::kCurrentVersion;

inline constexpr std::string_view kIdleMessage = "Updates are checked automatically when enabled.";
inline constexpr std::string_view kInstallingRefusal =
    "An application update is installing. Wait for the receiver to restart.";
inline constexpr std::string_view kOperationRunning = "An update operation is already running.";
inline constexpr std::string_view kBusyRefusal =
    "Wait for the current task, connection request, or result delivery before installing an update.";

// The status at start: idle, nothing available yet.
inline model::UpdateStatus initial_update_status() {
  return {"idle", std::string(kCurrentVersion), std::nullopt, std::string(kIdleMessage)};
}

}  // namespace tidewell::updates
