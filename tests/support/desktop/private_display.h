#pragma once
// An X display of the test's own: on first use this process starts Xvfb
// and points DISPLAY at it; it runs until the process ends.

#include <string>

#include "kit/result.h"

namespace tidewell::testing {

// The display name (":N"). The failure says why Xvfb cannot run here.
Result<std::string> use_private_display();

}  // namespace tidewell::testing
