#pragma once
// A bounded channel between threads: many senders, one receiver. It closes
// for the receiver when the last sender is gone (after what was queued), and
// for the senders when the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "kit/clock.h"
#include "kit/wakeup.h"

namespace tidewell::kit {

enum class SendStatus { sent, full, closed, stopped };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Waiters on several things at once, told of every change.
  std::vector<std::weak_ptr<Wakeup>> watchers;

  // Wakes everyone waiting on this channel; call with `mutex` held.
  void notify_all() {
    changed.notify_all();
    std::erase_if(watchers, [](const std::weak_ptr<Wakeup>& watcher) {
      auto alive = watcher.lock();
      if (alive) alive->notify();
      return !alive;
    });
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> guard(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this end; the receiver sees the channel closed once every sender
  // is gone and the queue is empty.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      --state_->senders;
      state_->notify_all();
    }
    state_.reset();
  }

  // Waits while the channel is full (once full, until the receiver has taken
  // half of what it holds), unless `stop` comes first.
  SendStatus send(T value, std::stop_token stop = {}) {
    if (!state_) return SendStatus::closed;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, stop, [&] {
      return !state_->receiver_alive || state_->queue.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return SendStatus::closed;
    if (state_->queue.size() >= state_->capacity) return SendStatus::stopped;
    push(std::move(value));
    return SendStatus::sent;
  }

  // Never waits.
  SendStatus try_send(T value) {
    if (!state_) return SendStatus::closed;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::closed;
    if (state_->queue.size() >= state_->capacity) return SendStatus::full;
    push(std::move(value));
    return SendStatus::sent;
  }

  bool closed() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> guard(state_->mutex);
    return !state_->receiver_alive;
  }

  // Waits until the receiver is gone (true) or `stop` comes (false).
  bool wait_closed(std::stop_token stop) {
    if (!state_) return true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait(lock, stop, [&] { return !state_->receiver_alive; });
  }

 private:
  // Queues a value; call with the mutex held. Only the first value into an
  // empty queue wakes anyone: the receiver waits only on an empty queue, and
  // a watcher looks at the channel after taking its mark and waits only when
  // it found nothing, so a value behind another needs no wake-up of its own.
  void push(T value) {
    bool was_empty = state_->queue.empty();
    state_->queue.push_back(std::move(value));
    if (was_empty) state_->notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  enum class Status { value, timeout, closed, stopped, empty };
  struct Received {
    Status status;
    std::optional<T> value;
  };

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Drops this end: later sends answer `closed`; what was queued is dropped.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
      state_->notify_all();
    }
    state_.reset();
  }

  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::unique_lock<std::mutex> lock(state_->mutex);
    return take(lock);
  }

  // Never waits: a value, `closed` once every sender is gone and nothing is
  // queued, else `empty`.
  Received poll() {
    if (!state_) return {Status::closed, std::nullopt};
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (auto value = take(lock)) return {Status::value, std::move(value)};
    return {state_->senders == 0 ? Status::closed : Status::empty, std::nullopt};
  }

  // Tells `wakeup` of every change of this channel from now on, for a
  // thread that waits on several things at once.
  void watch(const std::shared_ptr<Wakeup>& wakeup) {
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->watchers.push_back(wakeup);
  }

  // Waits for a value; nothing when the channel closed or `stop` came. Once
  // `stop` has come it gives nothing even while values are queued (they stay
  // queued), so a sender that never pauses cannot hold it past the stop.
  std::optional<T> receive(std::stop_token stop = {}) {
    if (!state_) return std::nullopt;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, stop, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return take(lock);
  }

  // Waits for a value until `deadline` on `clock`.
  Received receive_until(Clock& clock, Clock::Instant deadline, std::stop_token stop = {}) {
    if (!state_) return {Status::closed, std::nullopt};
    std::unique_lock<std::mutex> lock(state_->mutex);
    wait_until(clock, state_->changed, lock, deadline, stop,
               [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (auto value = take(lock)) return {Status::value, std::move(value)};
    if (state_->senders == 0) return {Status::closed, std::nullopt};
    if (stop.stop_requested()) return {Status::stopped, std::nullopt};
    return {Status::timeout, std::nullopt};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& /*held*/) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    // Senders wait only on a full queue. Waking them once it is half empty
    // (instead of after every value) lets a fast sender go on in batches
    // rather than one wake-up per value; a receiver that waits on an empty
    // queue has always passed that point.
    if (state_->queue.size() == state_->capacity / 2) state_->notify_all();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tidewell::kit
