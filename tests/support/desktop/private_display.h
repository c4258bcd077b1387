#pragma once
// An X display of the test's own: on first use this process starts Xvfb
// and points DISPLAY at it; it runs until the process ends.

#include <filesystem>
#include <string>
#include <vector>

#include "kit/result.h"
#include "support/process/child_process.h"

namespace tidewell::testing {

// An Xvfb of its own, on a free display of the given screen size: the
// running server and its display name (":N"). The failure says why Xvfb
// cannot run here.
struct StartedDisplay {
  ChildProcess server;
  std::string name;
};
Result<StartedDisplay> start_display(const std::string& screen);

// The display name (":N"). The failure says why Xvfb cannot run here.
Result<std::string> use_private_display();

// The display and a private session bus (see support/keyring), with no
// accessibility bus: what a test of the window or the program runs on.
Result<void> use_private_desktop();

// The whole environment of a program started on that desktop with a home of
// its own: HOME (`home`), the XDG folders inside it, XDG_RUNTIME_DIR
// (`runtime`, which the caller makes 0700), no accessibility bus, and this
// process's PATH, DISPLAY, session bus and sanitizer options.
std::vector<std::string> own_home_environment(const std::filesystem::path& home, const std::filesystem::path& runtime);

}  // namespace tidewell::testing
