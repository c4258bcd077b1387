#pragma once
// A child process started under supervision together with everything it
// starts in turn. The tree ends with its owner: when the ProcessTree is
// released, when it is killed, and when the owning process itself dies (a
// SIGKILL included). A descendant that leaves the process group or session
// (setsid) stays in the tree.
//
// The child runs nothing of its own before it is supervised. It is started
// directly (no shell, no PATH search) and inherits exactly three descriptors:
// its standard input, output and error. Writing to a child that has gone
// fails with "Broken pipe" instead of ending the owner: SIGPIPE is ignored
// process-wide from the first start on.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "kit/result.h"
#include "platform/pipe.h"

namespace tidewell::platform {

struct ProcessCommand {
  // Must be absolute; it is used as it is and is also the child's argv[0].
  std::filesystem::path executable;
  // The arguments after argv[0], each passed as one argument.
  std::vector<std::string> arguments;
  // Changes to the owner's environment: names removed, then names set
  // (replacing any inherited value).
  std::vector<std::string> remove_environment;
  std::vector<std::pair<std::string, std::string>> set_environment;
  // Empty: the owner's own working folder.
  std::filesystem::path working_folder;
  // Standard input from the null device instead of a pipe.
  bool null_input = false;
};

// How a process ended: a normal exit with its code, or death by a signal.
struct ExitStatus {
  bool signaled = false;
  int number = 0;  // the exit code, or the signal number
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: 3", or "signal: 9 (SIGKILL)".
std::string exit_status_text(ExitStatus status);

struct WaitOutcome {
  enum class End { exited, timed_out, stopped };
  End end = End::timed_out;
  ExitStatus status;  // set when `end` is `exited`
};

class ProcessTree {
 public:
  // Starts the child. A failure is the reason in the system's words ("No such
  // file or directory", "Permission denied", ...); nothing is left running
  // and nothing is left to reap.
  static Result<std::unique_ptr<ProcessTree>> start(const ProcessCommand& command);

  // Kills every process of the tree and reaps them (bounded).
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // The child's process id.
  int pid() const { return pid_; }

  // The owner's ends of the child's standard streams, each handed out once
  // (no value the second time, and no input with `null_input`).
  std::unique_ptr<PipeWriter> take_input();
  std::unique_ptr<PipeReader> take_output();
  std::unique_ptr<PipeReader> take_error();

  // Waits for the child itself to end, at most `limit`, and no longer than
  // until `stop` is requested. Once it has ended, answers at once. Processes
  // the child started may still run.
  Result<WaitOutcome> wait(std::chrono::milliseconds limit, std::stop_token stop = {});

  // Sends SIGKILL to every process of the tree and returns without waiting;
  // `wait` then reports the child's death.
  void kill_tree();

 private:
  ProcessTree() = default;

  int pid_ = -1;
  int keeper_pid_ = -1;
  int control_fd_ = -1;  // closing it ends the tree
  int status_fd_ = -1;   // reports from the keeper
  int wake_fd_ = -1;
  std::optional<ExitStatus> exit_;
  std::unique_ptr<PipeWriter> input_;
  std::unique_ptr<PipeReader> output_;
  std::unique_ptr<PipeReader> error_;
};

}  // namespace tidewell::platform
