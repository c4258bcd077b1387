#pragma once
// Making a thread where the system may refuse one: the caller hears of it
// and decides, instead of an exception escaping to whoever waits.

#include <functional>
#include <optional>
#include <system_error>
#include <thread>

namespace tidewell::kit {

// Makes a thread that runs `work`; nothing when no thread can be made.
using ThreadStart = std::function<std::optional<std::jthread>(std::function<void()> work)>;

// The system's threads.
inline std::optional<std::jthread> start_thread(std::function<void()> work) {
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace tidewell::kit
