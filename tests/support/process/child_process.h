#pragma once
// A child process of a test: started with exactly the environment given,
// killed when the test process dies, reaped by its owner.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"

namespace tidewell::testing {

class ChildProcess {
 public:
  // Where the child's standard streams go; -1 and "" mean /dev/null.
  struct Streams {
    int input_fd = -1;
    int output_fd = -1;          // else the error file
    std::string error_file;      // appended to
  };

  // Starts `argv` (an absolute program path first) with exactly `env`.
  static Result<ChildProcess> start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    const Streams& streams);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  // The wait status once it ended within `limit` (real time), else nothing.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void signal(int number) const;
  // SIGTERM, then SIGKILL after `limit`; reaps it.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An exit code of 0..255 from a wait status, or -1 for a signal death.
int exit_code(int status);

// The program `name` on PATH, or "".
std::string find_program(const std::string& name);

}  // namespace tidewell::testing
