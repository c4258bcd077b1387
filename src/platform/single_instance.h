#pragma once
// One receiver per user and state file. The first launch takes a lock kept
// beside the state it guards and listens on a socket there; a later launch
// of the same user with the same state file, whatever its environment, meets
// the same lock and asks the first, over that socket, to show its window.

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
    refused,     // the receiver that holds the place could not start; `error` is its sentence
    unanswered,  // a receiver holds the place but did not answer in time
    failed,      // the lock or the socket could not be used; see `error`
  };
  Kind kind = Kind::failed;
  std::unique_ptr<InstanceGuard> guard;
  std::string error;
};

// Takes the place of the one receiver whose state lives in `folder`
// ("<name>.lock" and "<name>.socket" there), or hands this launch to the
// receiver that holds it. The whole hand-over, its connect included, ends
// within `answer_limit`. Both descriptors are closed on exec.
InstanceClaim claim_single_instance(const std::filesystem::path& folder, std::string_view name,
                                    std::chrono::milliseconds answer_limit = std::chrono::seconds(10));

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Once the receiver runs: answers later launches from a thread of its own.
  // Each request of this user calls `on_request` on that thread, then gets
  // its answer. Launches that came earlier wait in the socket's queue.
  void serve(std::function<void()> on_request);

  // When the receiver cannot start: every launch waiting now is told
  // `sentence` and ends without an answer.
  void refuse(std::string_view sentence);

  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::platform
