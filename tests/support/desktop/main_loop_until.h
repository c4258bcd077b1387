#pragma once
// Runs the main thread's event loop until a condition holds.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tidewell::testing {

// Iterates the default main context until `done` holds: true, or false
// after `limit` (a minute unless given; real time).
inline bool main_loop_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace tidewell::testing
