// A supervised process tree on Linux.
//
// Every tree has a keeper: the small program in linux/keeper/, carried inside
// this program file and started from a memory file, which makes itself a
// child subreaper, starts the real child and then only watches. Whatever the
// child starts, even behind setsid or a double fork, ends up below the
// keeper once its parent dies. The keeper kills and reaps every descendant
// when its control pipe closes (the owner released the tree or died), when
// the owner asks it to, or when the owner's launcher thread dies
// (PR_SET_PDEATHSIG). It runs in a session of its own under its own name, so
// neither a signal to the owner's process group nor one sent by the owner's
// name reaches it, and it shares no memory with the owner.
//
// Keepers are started from one long-lived launcher thread of the owner,
// because the parent-death signal follows the thread that started the
// process, not the process.
//
// Limit: the agent runs as the same user as its keeper, so a descendant that
// deliberately kills or stops its keeper leaves supervision.

#include "platform/process_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/keeper/keeper_image.h"
#include "platform/linux/wait_ready.h"

extern char** environ;

namespace tidewell::platform {

using linux_impl::error_text;
using linux_impl::Ready;
using linux_impl::wait_ready;

namespace {

// How long a released keeper may take to end its tree before it is killed.
constexpr std::chrono::seconds kKeeperExitLimit{5};
// How long a keeper may take to say whether the child started.
constexpr std::chrono::seconds kStartReportLimit{30};

// Descriptor numbers inside the keeper (see process_keeper.c).
constexpr int kControlFd = 3;
constexpr int kChildInputFd = 5;
// The keeper's program is started through this descriptor, which the
// keeper then closes.
constexpr int kProgramFd = 8;
constexpr const char* kProgramPath = "/proc/self/fd/8";

// Reports from the keeper, each one atomic pipe write.
struct Report {
  std::int32_t kind;
  std::int32_t value;
};
constexpr std::int32_t kStarted = 1;      // value: the child's pid
constexpr std::int32_t kStartFailed = 2;  // value: errno
constexpr std::int32_t kExited = 3;       // value: the wait status

constexpr char kKillCommand = 'K';

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// The keeper's program in a sealed memory file: its descriptor, or the errno
// of the failure.
Result<int, int> keeper_program() {
  int fd = ::memfd_create("tidewell-keeper", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("tidewell-keeper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail(errno);
  const unsigned char* bytes = linux_impl::keeper_image;
  std::size_t left = linux_impl::keeper_image_size;
  while (left > 0) {
    ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(error);
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0500);
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  return fd;
}

// Everything a keeper's start needs, prepared by the caller of start().
struct KeeperPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const posix_spawn_file_actions_t* actions = nullptr;
  const posix_spawnattr_t* attributes = nullptr;
};

// ---- The owner side.

// Starts every keeper from one thread that lives as long as the process.
class Launcher {
 public:
  static Launcher& instance() {
    // Never destroyed: the thread may still wait on it while the process exits.
    static Launcher* launcher = new Launcher;
    return *launcher;
  }

  // The descriptor of the keeper's program, or the errno of its failure.
  Result<int, int> program() const { return program_; }

  // Starts a keeper for `plan`; its pid, or the errno of the failure.
  Result<pid_t, int> launch(const KeeperPlan& plan) {
    std::lock_guard serial(serial_);
    if (!program_.ok()) return fail(program_.error());
    std::unique_lock lock(mutex_);
    plan_ = &plan;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    plan_ = nullptr;
    if (error_ != 0) return fail(error_);
    return pid_;
  }

 private:
  Launcher() : program_(keeper_program()) {
    // A write to a child that has gone must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread([this] { run(); }).detach();
  }

  void run() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return plan_ != nullptr && !done_; });
      pid_t pid = -1;
      error_ = ::posix_spawn(&pid, kProgramPath, plan_->actions, plan_->attributes, plan_->argv, plan_->envp);
      pid_ = pid;
      done_ = true;
      wake_.notify_all();
    }
  }

  const Result<int, int> program_;
  std::mutex serial_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const KeeperPlan* plan_ = nullptr;
  bool done_ = false;
  pid_t pid_ = -1;
  int error_ = 0;
};

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(error_text(errno));
  return Pipe{fds[0], fds[1]};
}

// The owner's environment with the command's changes, as "NAME=value" entries.
std::vector<std::string> child_environment(const ProcessCommand& command) {
  auto changed = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& removed : command.remove_environment) {
      if (name == removed) return true;
    }
    for (const auto& [set, value] : command.set_environment) {
      if (name == set) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!changed(*entry)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.set_environment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Ends a keeper that has been told to stop (its control pipe is closed):
// waits for it to finish its tree, kills it when it takes too long, reaps it.
void finish_keeper(pid_t keeper, int status_fd, int wake_fd) {
  auto deadline = std::chrono::steady_clock::now() + kKeeperExitLimit;
  char drain[256];
  for (;;) {
    ssize_t n = ::read(status_fd, drain, sizeof drain);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    auto ready = wait_ready(status_fd, POLLIN, wake_fd, {}, deadline);
    if (!ready.ok() || *ready != Ready::ready) {
      ::kill(keeper, SIGKILL);
      break;
    }
  }
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string exit_status_text(ExitStatus status) {
  if (!status.signaled) return "exit code: " + std::to_string(status.number);
  std::string text = "signal: " + std::to_string(status.number);
  if (const char* name = sigabbrev_np(status.number)) {
    text += std::string(" (SIG") + name + ")";
  } else if (status.number >= SIGRTMIN && status.number <= SIGRTMAX) {
    text += " (SIGRTMIN+" + std::to_string(status.number - SIGRTMIN) + ")";
  }
  return text;
}

Result<std::unique_ptr<ProcessTree>> ProcessTree::start(const ProcessCommand& command) {
  if (!command.executable.is_absolute()) return fail("Executable path is not absolute");

  std::string executable = command.executable.string();
  std::string folder = command.working_folder.string();
  std::vector<std::string> environment_texts = child_environment(command);
  std::vector<char*> envp = pointers(environment_texts);

  // The descriptors that wake the tree's waits on a stop, closed here unless
  // handed on; running out of descriptors fails the start, not the receiver.
  struct WakeDescriptors {
    int fds[4] = {-1, -1, -1, -1};
    ~WakeDescriptors() {
      for (int& fd : fds) close_fd(fd);
    }
    int take(int i) { return std::exchange(fds[i], -1); }
  } wakes;
  for (int& wake : wakes.fds) {
    wake = linux_impl::make_wake_descriptor();
    if (wake < 0) return fail(error_text(errno));
  }

  // Every pipe is made close-on-exec. The keeper gets its ends at fixed
  // numbers (see process_keeper.c), the program's descriptor just above
  // them; they are first copied above all of those numbers so that putting
  // one in place never overwrites another.
  Pipe control, status, input, output, error;
  int handed[5] = {-1, -1, -1, -1, -1};
  auto close_all = [&] {
    for (Pipe* pipe : {&control, &status, &input, &output, &error}) {
      close_fd(pipe->read);
      close_fd(pipe->write);
    }
    for (int& fd : handed) close_fd(fd);
  };
  for (Pipe* pipe : {&control, &status, &input, &output, &error}) {
    if (pipe == &input && command.null_input) continue;
    auto made = make_pipe();
    if (!made.ok()) {
      close_all();
      return made.failure();
    }
    *pipe = *made;
  }
  const int keeper_ends[5] = {control.read, status.write, input.read, output.write, error.write};
  for (int i = 0; i < 5; ++i) {
    if (keeper_ends[i] < 0) continue;
    handed[i] = ::fcntl(keeper_ends[i], F_DUPFD_CLOEXEC, kProgramFd + 1);
    if (handed[i] < 0) {
      int reason = errno;
      close_all();
      return fail(error_text(reason));
    }
  }

  auto program = Launcher::instance().program();
  if (!program.ok()) {
    close_all();
    return fail(error_text(program.error()));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close_all();
    return fail(error_text(ENOMEM));
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close_all();
    return fail(error_text(ENOMEM));
  }
  struct SpawnCleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~SpawnCleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
    }
  } spawn_cleanup{&actions, &attributes};
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int setup = 0;
  setup |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  setup |= posix_spawnattr_setsigmask(&attributes, &none);
  setup |= posix_spawnattr_setsigdefault(&attributes, &all);
  setup |= posix_spawn_file_actions_adddup2(&actions, *program, kProgramFd);
  setup |= posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  setup |= posix_spawn_file_actions_adddup2(&actions, 0, 1);
  setup |= posix_spawn_file_actions_adddup2(&actions, 0, 2);
  for (int i = 0; i < 5; ++i) {
    if (handed[i] >= 0) setup |= posix_spawn_file_actions_adddup2(&actions, handed[i], kControlFd + i);
  }
  if (command.null_input) {
    setup |= posix_spawn_file_actions_addopen(&actions, kChildInputFd, "/dev/null", O_RDONLY, 0);
  }
  setup |= posix_spawn_file_actions_addclosefrom_np(&actions, kProgramFd + 1);
  if (setup != 0) {
    close_all();
    return fail(error_text(ENOMEM));
  }

  // tidewell-keeper OWNER-PID FOLDER EXECUTABLE [ARGUMENT...]
  std::vector<std::string> keeper_arguments{"tidewell-keeper", std::to_string(::getpid()), folder, executable};
  keeper_arguments.insert(keeper_arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> keeper_argv = pointers(keeper_arguments);
  KeeperPlan plan;
  plan.argv = keeper_argv.data();
  plan.envp = envp.data();
  plan.actions = &actions;
  plan.attributes = &attributes;

  auto keeper = Launcher::instance().launch(plan);
  for (int& fd : handed) close_fd(fd);
  close_fd(control.read);
  close_fd(status.write);
  close_fd(input.read);
  close_fd(output.write);
  close_fd(error.write);
  if (!keeper.ok()) {
    close_all();
    return fail(error_text(keeper.error()));
  }

  std::unique_ptr<ProcessTree> tree(new ProcessTree);
  tree->keeper_pid_ = *keeper;
  tree->control_fd_ = control.write;
  tree->status_fd_ = status.read;
  tree->wake_fd_ = wakes.take(0);
  if (input.write >= 0) tree->input_ = std::make_unique<PipeWriter>(input.write, wakes.take(1));
  tree->output_ = std::make_unique<PipeReader>(output.read, wakes.take(2));
  tree->error_ = std::make_unique<PipeReader>(error.read, wakes.take(3));
  ::fcntl(tree->status_fd_, F_SETFL, O_NONBLOCK);

  // The first report says whether the child started; a keeper that says
  // nothing in time is given up (the destructor ends and reaps it).
  auto deadline = std::chrono::steady_clock::now() + kStartReportLimit;
  Report report{};
  for (;;) {
    ssize_t n = ::read(tree->status_fd_, &report, sizeof report);
    if (n == static_cast<ssize_t>(sizeof report) && report.kind == kStarted) {
      tree->pid_ = report.value;
      return tree;
    }
    if (n == static_cast<ssize_t>(sizeof report) && report.kind == kStartFailed) return fail(error_text(report.value));
    if (n >= 0) return fail(error_text(ECHILD));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(error_text(errno));
    auto ready = wait_ready(tree->status_fd_, POLLIN, tree->wake_fd_, {}, deadline);
    if (!ready.ok()) return ready.failure();
    if (*ready != Ready::ready) return fail("The process supervisor did not answer in time");
  }
}

ProcessTree::~ProcessTree() {
  input_.reset();
  output_.reset();
  error_.reset();
  close_fd(control_fd_);
  finish_keeper(keeper_pid_, status_fd_, wake_fd_);
  close_fd(status_fd_);
  close_fd(wake_fd_);
}

std::unique_ptr<PipeWriter> ProcessTree::take_input() { return std::move(input_); }
std::unique_ptr<PipeReader> ProcessTree::take_output() { return std::move(output_); }
std::unique_ptr<PipeReader> ProcessTree::take_error() { return std::move(error_); }

Result<WaitOutcome> ProcessTree::wait(std::chrono::milliseconds limit, std::stop_token stop) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_) {
    Report report{};
    ssize_t n = ::read(status_fd_, &report, sizeof report);
    if (n == static_cast<ssize_t>(sizeof report)) {
      if (report.kind != kExited) continue;
      int status = report.value;
      if (WIFSIGNALED(status)) {
        exit_ = ExitStatus{true, WTERMSIG(status)};
      } else {
        exit_ = ExitStatus{false, WEXITSTATUS(status)};
      }
      break;
    }
    if (n == 0) return fail("The process supervisor ended unexpectedly");
    if (n > 0) return fail("The process supervisor sent an incomplete report");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(error_text(errno));
    auto ready = wait_ready(status_fd_, POLLIN, wake_fd_, stop, deadline);
    if (!ready.ok()) return ready.failure();
    if (*ready == Ready::stopped) return WaitOutcome{WaitOutcome::End::stopped, {}};
    if (*ready == Ready::timed_out) return WaitOutcome{WaitOutcome::End::timed_out, {}};
  }
  return WaitOutcome{WaitOutcome::End::exited, *exit_};
}

void ProcessTree::kill_tree() {
  char command = kKillCommand;
  [[maybe_unused]] ssize_t n = ::write(control_fd_, &command, 1);
}

}  // namespace tidewell::platform
