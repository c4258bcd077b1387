#pragma once
// A small fixed set of threads that run posted work, first in first out,
// behind a queue of bounded length. Work that throws ends there: the thread
// lives on and the work's captures are released as on any other way out.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::kit {

class TaskPool {
 public:
  // Makes up to `threads` threads (fewer when the system makes fewer);
  // `queue_limit` pieces of work may wait for one.
  TaskPool(std::size_t threads, std::size_t queue_limit);
  // Lets the running work end, drops the waiting work and joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `work`. False, with `work` released unrun, when the queue is full
  // or no thread could be made.
  bool post(std::function<void()> work);

  std::size_t threads() const { return threads_.size(); }

 private:
  void serve(const std::stop_token& stop);

  const std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace tidewell::kit
