#pragma once
// The update status the window shows.

#include <string_view>

#include "model/update_status.h"

namespace tidewell::updates {

// The version of this build.
inline constexpr std::string_view kCurrentVersion = "0.1.10";

// The status at start: idle, nothing available yet.
model::UpdateStatus initial_update_status();

}  // namespace tidewell::updates
