#pragma once
// A counting semaphore whose permits are values: a permit can travel into
// the thread that does the work and is given back when it is dropped there,
// whoever still waits for that work.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tidewell::kit {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : free_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the permit back now (later calls do nothing).
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;
  };

  // Waits for a permit until `deadline` passes or `stop` is requested;
  // nothing then.
  std::optional<Permit> acquire_until(std::chrono::steady_clock::time_point deadline,
                                      std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, stop, deadline, [&] { return free_ > 0; })) return std::nullopt;
    --free_;
    return Permit(this);
  }

  // Waits for a permit as long as it takes, unless `stop` is requested.
  std::optional<Permit> acquire(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait(lock, stop, [&] { return free_ > 0; })) return std::nullopt;
    --free_;
    return Permit(this);
  }

  // How many permits are free now.
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return free_;
  }

 private:
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t free_;
};

}  // namespace tidewell::kit
