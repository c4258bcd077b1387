#pragma once
// The update status the window shows.

#include <string_view>

#include "model/update_status.h"
#include "model/version.h"

namespace tidewell::updates {

using model::kCurrentVersion;

// The status at start: idle, nothing available yet.
model::UpdateStatus initial_update_status();

}  // namespace tidewell::updates
