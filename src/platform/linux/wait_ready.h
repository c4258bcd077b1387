#pragma once
// Waiting on a descriptor while also watching a stop request (Linux only).

#include <chrono>
#include <optional>
#include <stop_token>

#include "kit/result.h"

namespace tidewell::platform::linux_impl {

// A new eventfd used to interrupt a wait; ends the process if none can be made.
// A descriptor that wakes a wait_ready; -1 with errno set when none can be had.
int make_wake_descriptor();

// The system's description of an error number ("Broken pipe").
std::string error_text(int error_number);

enum class Ready { ready, stopped, timed_out };

// Waits until `fd` is ready for `events` (poll events), `stop` is requested
// or `deadline` passes (no deadline: no limit). `wake` is the caller's
// eventfd that a stop request writes to. A failed poll gives the system's
// description.
Result<Ready> wait_ready(int fd, short events, int wake, std::stop_token stop,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tidewell::platform::linux_impl
