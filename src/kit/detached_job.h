#pragma once
// Blocking work that may outlive whoever waits for it: it runs on a thread
// of its own, holding a semaphore permit (when given one) until the work
// itself returns, and its answer is dropped when nobody waits any more.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "kit/clock.h"
#include "kit/semaphore.h"

namespace tidewell::kit {

template <class T>
class DetachedJob {
 public:
  // Starts `work()` (which answers a T) on a thread that owns `permit` and
  // gives it back as soon as `work` returns or throws.
  template <class Work>
  static DetachedJob start(Semaphore::Permit permit, Work work) {
    return launch(std::optional<Semaphore::Permit>(std::move(permit)), std::move(work));
  }

  // Starts `work()` on a thread of its own, holding no permit.
  template <class Work>
  static DetachedJob start(Work work) {
    return launch(std::nullopt, std::move(work));
  }

  struct Answer {
    bool ended = false;      // false: the deadline or the stop came first
    std::optional<T> value;  // nothing when the work ended without an answer
  };

  // Waits until the work has ended, `deadline` has passed or `stop` is
  // requested.
  Answer wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ended_changed.wait_until(lock, stop, deadline, [&] { return state_->ended; })) return {};
    return {true, std::move(state_->value)};
  }

  // The same, with the time told by `clock`.
  Answer wait_until(Clock& clock, Clock::Instant deadline, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    if (!kit::wait_until(clock, state_->ended_changed, lock, deadline, stop, [&] { return state_->ended; })) {
      return {};
    }
    return {true, std::move(state_->value)};
  }

 private:
  template <class Work>
  static DetachedJob launch(std::optional<Semaphore::Permit> permit, Work work) {
    DetachedJob job;
    auto run = [state = job.state_, work = std::move(work), permit = std::move(permit)]() mutable {
      std::optional<T> value;
      try {
        value.emplace(work());
      } catch (...) {
        // Ends without an answer.
      }
      if (permit) permit->release();
      state->end(std::move(value));
    };
    try {
      std::thread(std::move(run)).detach();
    } catch (...) {
      // No thread: the permit went back with the work, and no answer comes.
      job.state_->end(std::nullopt);
    }
    return job;
  }

  struct State {
    std::mutex mutex;
    std::condition_variable_any ended_changed;
    bool ended = false;
    std::optional<T> value;

    void end(std::optional<T> answer) {
      {
        std::lock_guard lock(mutex);
        ended = true;
        value = std::move(answer);
      }
      ended_changed.notify_all();
    }
  };

  DetachedJob() = default;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tidewell::kit
