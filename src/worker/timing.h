#pragma once
// The worker's periods. The defaults are the receiver's; tests shorten them
// or drive them with a manual clock.

#include <chrono>

namespace tidewell::worker {

struct Timing {
  std::chrono::seconds pass_pause{4};           // before the first pass and after every pass
  std::chrono::seconds heartbeat_interval{60};  // unless a heartbeat is forced
  std::chrono::seconds step_interval{15};       // catalog, project search and claim, each
  std::chrono::seconds monitor_tick{4};         // a running task's checks
};

}  // namespace tidewell::worker
