#pragma once
// Lets one thread wait for whichever of several things happens first. Each
// source (a channel that watches this wakeup, a watcher thread) calls
// `notify` after changing its state; the waiting thread takes a `mark`,
// looks at every source, and waits only if nothing changed since the mark.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "kit/clock.h"

namespace tidewell::kit {

class Wakeup {
 public:
  std::uint64_t mark() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return changes_;
  }

  void notify() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++changes_;
    }
    changed_.notify_all();
  }

  // Waits until something changed after `mark`, `deadline` passes on
  // `clock`, or `stop` is requested.
  void wait(Clock& clock, std::uint64_t mark, Clock::Instant deadline, std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until(clock, changed_, lock, deadline, std::move(stop), [&] { return changes_ != mark; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t changes_ = 0;
};

}  // namespace tidewell::kit
