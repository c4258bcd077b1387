#pragma once
// A stop requested at a deadline or together with another stop, whichever
// comes first, so one token bounds every wait of a whole operation.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tidewell::kit {

class DeadlineStop {
 public:
  DeadlineStop(std::chrono::steady_clock::time_point deadline, std::stop_token outer) {
    outer_.emplace(std::move(outer), [this] { source_.request_stop(); });
    timer_ = std::jthread([this, deadline](std::stop_token ended) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait_until(lock, ended, deadline, [] { return false; });
      if (!ended.stop_requested()) source_.request_stop();
    });
  }
  DeadlineStop(const DeadlineStop&) = delete;
  DeadlineStop& operator=(const DeadlineStop&) = delete;
  ~DeadlineStop() {
    timer_.request_stop();
    timer_.join();
    outer_.reset();
  }

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> outer_;
  std::jthread timer_;
};

}  // namespace tidewell::kit
