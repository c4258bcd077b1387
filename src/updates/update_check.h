#pragma once
// Asking the update host whether a newer signed release exists.

#include "kit/result.h"
#include "updates/update_context.h"

namespace tidewell::updates {

inline constexpr std::string_view kUpToDateMessage = "You have the latest receiver version.";

// Fetches the release manifest and records what it offers: the pending
// update and the status the window shows. Succeeds once the check has
// completed, whatever it found (failures included); answers a refusal
// sentence when it did not start (another update operation, an
// installation, the receiver stopping).
Result<void> run_update_check(UpdateContext& context);

}  // namespace tidewell::updates
