#pragma once
// The receiver's way out: an exit is first requested (the tray's quit, a
// termination signal), then allowed once nothing is in progress. The stop
// sequence and the update installation read and set these two flags.

#include <atomic>

namespace tidewell::kit {

struct Shutdown {
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> exit_allowed{false};
};

}  // namespace tidewell::kit
