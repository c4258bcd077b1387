#pragma once
// The stop signal of one task run: false, then true once. The sending end
// learns whether the run still listens.

#include <atomic>
#include <memory>
#include <stop_token>
#include <utility>

namespace tidewell::kit {

namespace detail {
struct StopState {
  std::stop_source source;
  std::atomic<bool> listening{true};
};
}  // namespace detail

class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~StopReceiver() { reset(); }

  // The run stops listening; later sends answer false.
  void reset() {
    if (state_) state_->listening = false;
    state_.reset();
  }

  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token(); }
  bool stopped() const { return state_ && state_->source.stop_requested(); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  // The signal as a token, for the raiser's own waits.
  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token(); }
  bool stopped() const { return state_ && state_->source.stop_requested(); }

  // Raises the stop. False when the run no longer listens.
  bool send() {
    if (!state_ || !state_->listening) return false;
    state_->source.request_stop();
    return true;
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace tidewell::kit
