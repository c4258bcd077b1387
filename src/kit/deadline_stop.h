#pragma once
// A stop request that comes by itself once a clock reaches a time, for waits
// that only take a stop token.

#include <stop_token>
#include <thread>

#include "kit/clock.h"

namespace tidewell::kit {

class DeadlineStop {
 public:
  DeadlineStop(Clock& clock, Clock::Instant deadline)
      : timer_([this, &clock, deadline](std::stop_token cancelled) {
          if (clock.sleep_until(deadline, cancelled)) source_.request_stop();
        }) {}
  DeadlineStop(const DeadlineStop&) = delete;
  DeadlineStop& operator=(const DeadlineStop&) = delete;

  // Requested once the time has come.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread timer_;  // declared last: stopped and joined first
};

}  // namespace tidewell::kit
