/*
 * Starts a test's child program with a fixed argument list, environment and standard streams, then
 * tracks it by pid until it is reaped. start prepares everything the child needs before fork, so
 * the child makes only async-signal-safe calls until exec. wait polls waitpid and caches the
 * status. running, signal and stop all check that cache, so a reaped pid is never signalled or
 * waited on again. A move hands the pid over and leaves the source at -1, and destruction stops a
 * child that is still running.
 */
#include "support/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

namespace tidewell::testing {

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                         const Streams& streams) {
  const std::string& output_file = streams.error_file;
  // The pointer arrays are built in the parent because allocating after fork is not
  // async-signal-safe; they point into argv and env, which outlive the exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors out of the exec'd program, except where dup2 copies them to
  // 0, 1 and 2, since dup2's copies do not carry the flag.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int out_fd = output_file.empty() ? -1
                                   : ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (null_fd < 0 || (!output_file.empty() && out_fd < 0)) {
    if (null_fd >= 0) ::close(null_fd);
    if (out_fd >= 0) ::close(out_fd);
    return fail("cannot open the standard streams for " + argv[0]);
  }
  const int error_fd = out_fd >= 0 ? out_fd : null_fd;
  const int stdout_fd = streams.output_fd >= 0 ? streams.output_fd : error_fd;
  const int stdin_fd = streams.input_fd >= 0 ? streams.input_fd : null_fd;
  // Taken before fork so the child can tell whether its parent has already died.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(error_fd, 2) < 0) ::_exit(127);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  ::close(null_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (pid < 0) return fail("cannot start " + argv[0]);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  // A cached status is returned without calling waitpid again, because the pid is already reaped
  // and could be reused.
  if (status_ || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; the loop polls every 5 ms until the
    // deadline, so a zero limit makes exactly one poll.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    // EINTR retries; any other error, such as a pid already reaped elsewhere, reports nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

void ChildProcess::signal(int number) const {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

void ChildProcess::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  if (!wait(limit)) {
    ::kill(pid_, SIGKILL);
    // A child cannot refuse SIGKILL, so this long wait only reaps it.
    wait(std::chrono::hours(1));
  }
}

// For example, exit(3) gives 3, and death by SIGKILL gives -1.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset it searches /usr/bin, then /bin; for example, PATH "/a::/b" checks /a/name,
  // then /b/name, skipping the empty entry.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

}  // namespace tidewell::testing
