#pragma once
// A bounded first-in, first-out channel between threads, with a known number
// of senders and one receiver. Every wait also watches a stop request.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tidewell::agents {

template <class T>
class BoundedChannel {
 public:
  BoundedChannel(std::size_t capacity, int senders) : capacity_(capacity), senders_(senders) {}

  // Waits for room, then queues the item. False when the receiver has closed
  // the channel or `stop` was requested first; the item is dropped then.
  bool send(T item, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // One sender is finished. When all are, the receiver gets the items still
  // queued and then learns that the channel is closed.
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    changed_.notify_all();
  }

  enum class Received { item, closed, stopped };

  // Waits for the next item and moves it into `item`. An item is either taken
  // whole or left in the channel.
  Received receive(T& item, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || !items_.empty() || senders_ <= 0; })) {
      return Received::stopped;
    }
    if (closed_ || items_.empty()) return Received::closed;
    item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return Received::item;
  }

  // The receiver is finished: queued items are dropped and sends fail.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
  std::size_t capacity_;
  int senders_;
  bool closed_ = false;
};

}  // namespace tidewell::agents
