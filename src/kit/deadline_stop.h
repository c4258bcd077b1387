#pragma once
// A stop requested once a clock reaches a time, or together with another
// stop, whichever comes first, so one token bounds every wait of a whole
// operation.

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "kit/clock.h"

namespace tidewell::kit {

class DeadlineStop {
 public:
  DeadlineStop(Clock& clock, Clock::Instant deadline, std::stop_token outer = {}) {
    if (outer.stop_possible()) outer_.emplace(std::move(outer), [this] { source_.request_stop(); });
    timer_ = std::jthread([this, &clock, deadline](std::stop_token cancelled) {
      if (clock.sleep_until(deadline, cancelled)) source_.request_stop();
    });
  }
  DeadlineStop(const DeadlineStop&) = delete;
  DeadlineStop& operator=(const DeadlineStop&) = delete;

  // Requested once the time has come or the other stop came.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> outer_;
  std::jthread timer_;  // declared last: stopped and joined first
};

}  // namespace tidewell::kit
