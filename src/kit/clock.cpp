/*
 * Implements the sleep every clock shares and the manual test clock: ManualClock's block records
 * each wait's deadline in a multiset while it waits at most a real millisecond, advance moves both
 * times on, and the test helpers count recorded deadlines still ahead of now under the same mutex.
 */
#include "kit/clock.h"

namespace tidewell::kit {

bool Clock::sleep_until(Instant deadline, const std::stop_token& stop) {
  // Nobody notifies this private condition, so the wait ends only through stop or by block
  // returning and now() reaching the deadline; a stop requested before it returns answers false,
  // even after the deadline.
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  wait_until(*this, cv, lock, deadline, stop, [&] { return now() >= deadline; });
  return !stop.stop_requested();
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      utc_(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_;
}

Clock::UtcTime ManualClock::utc_now() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return utc_;
}

void ManualClock::block(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                        std::stop_token stop) {
  std::multiset<Instant>::iterator entry;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Keeps its own iterator, so the erase below removes this wait's entry even when another wait
    // has the same deadline.
    entry = deadlines_.insert(deadline);
  }
  waiters_changed_.notify_all();
  // Woken by the caller's own notify or the stop; a move of this clock is
  // noticed at the next look, a real millisecond later at most.
  cv.wait_for(lock, stop, std::chrono::milliseconds(1), [first = true]() mutable { return !std::exchange(first, false); });
  {
    std::lock_guard<std::mutex> guard(mutex_);
    deadlines_.erase(entry);
  }
  waiters_changed_.notify_all();
}

void ManualClock::advance(Duration period) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += period;
    utc_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(period);
  }
  waiters_changed_.notify_all();
}

std::size_t ManualClock::waiting_count() const {
  // Counts deadlines strictly after now_: with now_ at T and deadlines {T, T + 1s}, the answer is
  // 1.
  return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
}

void ManualClock::set_utc(UtcTime time) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    utc_ = time;
  }
}

std::size_t ManualClock::waiters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_count();
}

bool ManualClock::wait_for_waiters(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waiters_changed_.wait_for(lock, limit, [&] { return waiting_count() >= count; });
}

bool ManualClock::wait_for_deadline(Instant deadline, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waiters_changed_.wait_for(lock, limit, [&] { return deadline > now_ && deadlines_.count(deadline) > 0; });
}

}  // namespace tidewell::kit
