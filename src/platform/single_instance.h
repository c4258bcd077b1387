#pragma once
// One receiver per user. The first launch takes a lock and listens on a
// socket beside it; a later launch asks the first, over that socket, to show
// its window and then ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tidewell::platform {

class InstanceGuard;

struct InstanceClaim {
  enum class Kind {
    first,       // this process is the receiver; `guard` holds its place
    answered,    // the running receiver took the request
    unanswered,  // a receiver holds the place but did not answer in time
    failed,      // the lock or the socket could not be used; see `error`
  };
  Kind kind = Kind::failed;
  std::unique_ptr<InstanceGuard> guard;
  std::string error;
};

// Takes the place of the one receiver named `identifier`, or hands this
// launch to the receiver that holds it and waits at most `answer_limit` for
// its answer. The lock and the socket live in $XDG_RUNTIME_DIR, else in a
// private folder under /tmp; both are closed on exec.
InstanceClaim claim_single_instance(std::string_view identifier,
                                    std::chrono::milliseconds answer_limit = std::chrono::seconds(5));

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Answers later launches from a thread of its own: each request of this
  // user calls `on_request` on that thread, then gets its answer.
  void serve(std::function<void()> on_request);

  // The private folder that holds the lock and the socket.
  const std::filesystem::path& folder() const;

  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::platform
