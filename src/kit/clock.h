#pragma once
// Time as the receiver's loops see it. Every wait goes through a Clock, so
// tests hand in a ManualClock and move time themselves instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>
#include <utility>

namespace tidewell::kit {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;
  using UtcTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for periods and limits.
  virtual Instant now() const = 0;
  // Wall-clock time, for expiry dates from the service.
  virtual UtcTime utc_now() const = 0;

  // Blocks on `cv` (whose mutex `lock` holds) until notified, `deadline`
  // passes or `stop` is requested; may return early. Callers loop and check
  // their own condition, `now()` and `stop` themselves (see wait_until).
  virtual void block(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                     std::stop_token stop) = 0;

  // Sleeps until `deadline` unless `stop` comes first. True when the time
  // was reached, false when stopped.
  bool sleep_until(Instant deadline, const std::stop_token& stop);
  bool sleep_for(Duration period, const std::stop_token& stop) { return sleep_until(now() + period, stop); }
};

// Waits on `cv` (mutex held by `lock`) until `ready()` holds, `deadline`
// passes on `clock`, or `stop` is requested. Answers `ready()` at the end.
// Whoever makes `ready()` true must notify `cv` after changing the state
// under the same mutex.
template <class Ready>
bool wait_until(Clock& clock, std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                Clock::Instant deadline, std::stop_token stop, Ready ready) {
  while (!ready()) {
    if (stop.stop_requested() || clock.now() >= deadline) return ready();
    clock.block(cv, lock, deadline, stop);
  }
  return true;
}

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  UtcTime utc_now() const override { return std::chrono::system_clock::now(); }
  void block(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
             std::stop_token stop) override {
    // Returns on the first wake of any kind; the caller checks why.
    cv.wait_until(lock, stop, deadline, [first = true]() mutable { return !std::exchange(first, false); });
  }
};

// A clock that moves only when a test moves it.
class ManualClock final : public Clock {
 public:
  ManualClock();

  Instant now() const override;
  UtcTime utc_now() const override;
  void block(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
             std::stop_token stop) override;

  // Moves both clocks on; waiters notice within a millisecond.
  void advance(Duration period);
  void set_utc(UtcTime time);

  // How many waits are blocked on this clock for a time still to come. A
  // wait whose time has been reached no longer counts, even before it wakes.
  std::size_t waiters() const;
  // Blocks the test (in real time, at most `limit`) until at least `count`
  // waits are blocked on this clock for a time still to come. True when
  // they are. After `advance`, this tells that the code under test has done
  // its work and waits again.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The same for one wait blocked until exactly `deadline`: the code under
  // test waits with that limit now (and not with an earlier one it had).
  bool wait_for_deadline(Instant deadline, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  std::size_t waiting_count() const;  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  Instant now_;
  UtcTime utc_;
  std::multiset<Instant> deadlines_;  // of the waits blocked now
};

}  // namespace tidewell::kit
