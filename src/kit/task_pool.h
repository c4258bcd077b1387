#pragma once
// A few threads that run posted work, first in first out, behind a queue of
// bounded length. A thread is made when work finds none free, up to the
// limit, and ends once it has waited `linger` with nothing to do, so a pool
// that is seldom used holds no threads. Work that throws ends there: the
// thread lives on and the work's captures are released as on any other way
// out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::kit {

class TaskPool {
 public:
  // At most `threads` threads at once; `queue_limit` pieces of work may wait
  // for one.
  TaskPool(std::size_t threads, std::size_t queue_limit, std::chrono::milliseconds linger);
  // Lets the running work end, drops the waiting work and joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `work`. False, with `work` released unrun, when the queue is full
  // or no thread runs and none could be made.
  bool post(std::function<void()> work);

  // The threads that run or wait for work now, and those of them that wait.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  struct Worker {
    std::condition_variable_any wake;
    bool ended = false;
    std::jthread thread;  // last: it ends before the rest is released
  };

  void serve(Worker& self, const std::stop_token& stop);
  // Takes the workers whose threads have ended out of the list, to be joined
  // outside the lock.
  std::list<Worker> take_ended();

  const std::size_t thread_limit_;
  const std::size_t queue_limit_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  std::size_t running_ = 0;
  // The workers waiting for work, the latest to finish last: work goes to the
  // latest, so under a light load the others wait out their linger and end.
  std::vector<Worker*> idle_;
};

}  // namespace tidewell::kit
