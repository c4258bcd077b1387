#pragma once
// An X display of the test's own: on first use this process starts Xvfb
// and points DISPLAY at it; it runs until the process ends.

#include <string>

#include "kit/result.h"

namespace tidewell::testing {

// The display name (":N"). The failure says why Xvfb cannot run here.
Result<std::string> use_private_display();

// The display and a private session bus (see support/keyring), with no
// accessibility bus: what a test of the window or the program runs on.
Result<void> use_private_desktop();

}  // namespace tidewell::testing
