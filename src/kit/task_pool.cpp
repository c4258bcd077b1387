#include "kit/task_pool.h"

#include <system_error>
#include <utility>

namespace tidewell::kit {

TaskPool::TaskPool(std::size_t threads, std::size_t queue_limit) : queue_limit_(queue_limit) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

TaskPool::~TaskPool() {
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();
  // Released outside the lock: the work's captures may answer someone.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(queue_);
}

bool TaskPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!threads_.empty() && queue_.size() < queue_limit_) {
      queue_.push_back(std::move(work));
      ready_.notify_one();
      return true;
    }
  }
  work = nullptr;
  return false;
}

void TaskPool::serve(const std::stop_token& stop) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (...) {
      // The work's owner answers for it when its captures are released below.
    }
    work = nullptr;
  }
}

}  // namespace tidewell::kit
