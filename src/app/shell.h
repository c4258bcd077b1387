#pragma once
// The receiver's entry: one instance per user, the state file loaded before
// anything shows, then the window, the tray and the event loop until the
// stop allows the exit.

#include <span>
#include <string>

namespace tidewell::app {

inline constexpr std::string_view kBackgroundArgument = "--background";

// True when some argument (the program's path included) is exactly
// "--background".
bool started_in_background(std::span<const std::string> arguments);

// Runs the receiver; answers the exit code when it ends before its event
// loop (another instance, a failed start), else ends the process itself.
int run(int argc, char** argv);

}  // namespace tidewell::app
