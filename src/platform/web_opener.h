#pragma once
// Opening a web address in the person's default browser.

#include <string>

namespace tidewell::platform {

// Hands `address` to the desktop's default handler of its scheme, started
// directly (no shell). True when the handler was started. Blocks while the
// desktop starts it, so callers keep it off threads that must stay
// responsive. The desktop's settings are read once per process.
bool open_web_address(const std::string& address);

}  // namespace tidewell::platform
