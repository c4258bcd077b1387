#include "kit/task_pool.h"

#include <system_error>
#include <utility>

namespace tidewell::kit {

TaskPool::TaskPool(std::size_t threads, std::size_t queue_limit, std::chrono::milliseconds linger)
    : thread_limit_(threads), queue_limit_(queue_limit), linger_(linger) {}

TaskPool::~TaskPool() {
  std::list<Worker> workers;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
    dropped.swap(queue_);
  }
  for (Worker& worker : workers) worker.thread.request_stop();
  workers.clear();
  // `dropped` is released here, outside the lock: the work's captures may
  // answer someone.
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t TaskPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::list<TaskPool::Worker> TaskPool::take_ended() {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

bool TaskPool::post(std::function<void()> work) {
  std::list<Worker> ended;
  {
    std::lock_guard lock(mutex_);
    ended = take_ended();
    if (queue_.size() < queue_limit_) {
      queue_.push_back(std::move(work));
      if (queue_.size() <= idle_.size()) {
        // The idle workers nearest the top each take one of the waiting work.
        idle_[idle_.size() - queue_.size()]->wake.notify_one();
        return true;
      }
      if (running_ < thread_limit_) {
        Worker& worker = workers_.emplace_back();
        try {
          worker.thread = std::jthread([this, &worker](std::stop_token stop) { serve(worker, stop); });
          ++running_;
        } catch (const std::system_error&) {
          workers_.pop_back();
        }
      }
      if (running_ > 0) return true;
      work = std::move(queue_.back());
      queue_.pop_back();
    }
  }
  work = nullptr;
  return false;
}

void TaskPool::serve(Worker& self, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      idle_.push_back(&self);
      const bool woken = self.wake.wait_for(lock, stop, linger_, [this] { return !queue_.empty(); });
      std::erase(idle_, &self);
      if (!woken) break;  // asked to stop, or nothing came within the linger
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // The work's owner answers for it when its captures are released below.
    }
    work = nullptr;
    lock.lock();
  }
  --running_;
  self.ended = true;
}

}  // namespace tidewell::kit
