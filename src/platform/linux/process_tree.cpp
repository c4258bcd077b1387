// A supervised process tree on Linux.
//
// Every tree has a keeper: a small child of the owner that makes itself a
// child subreaper, starts the real child and then only watches. Whatever the
// child starts, even behind setsid or a double fork, ends up below the keeper
// once its parent dies. The keeper kills and reaps every descendant when its
// control pipe closes (the owner released the tree or died), when the owner
// asks it to, or when the owner's launcher thread dies (PR_SET_PDEATHSIG).
//
// The keeper is forked from one long-lived launcher thread of the owner,
// because the parent-death signal follows the thread that forked, not the
// process. After the fork the keeper makes only system calls and glibc's
// posix_spawn (which takes no locks): everything it needs (argument and
// environment arrays, spawn file actions) is prepared by the owner beforehand.
//
// Limit: the agent runs as the same user as its keeper, so a descendant that
// deliberately kills or stops its keeper leaves supervision.

#include "platform/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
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

#include "platform/linux/wait_ready.h"

extern char** environ;

namespace tidewell::platform {

using linux_impl::error_text;
using linux_impl::Ready;
using linux_impl::wait_ready;

namespace {

// How long a released keeper may take to end its tree before it is killed.
constexpr std::chrono::seconds kKeeperExitLimit{5};

// Descriptor numbers inside the keeper.
constexpr int kControlFd = 3;
constexpr int kStatusFd = 4;
constexpr int kChildInputFd = 5;
constexpr int kChildOutputFd = 6;
constexpr int kChildErrorFd = 7;
constexpr int kKeeperFdCount = 8;

// Reports from the keeper, each one atomic pipe write.
struct Report {
  std::int32_t kind;
  std::int32_t value;
};
constexpr std::int32_t kStarted = 1;      // value: the child's pid
constexpr std::int32_t kStartFailed = 2;  // value: errno
constexpr std::int32_t kExited = 3;       // value: the wait status

constexpr char kKillCommand = 'K';

// Everything the keeper needs, prepared before the fork.
struct KeeperPlan {
  pid_t owner = 0;
  int control = -1;
  int status = -1;
  int child_input = -1;  // -1: the null device
  int child_output = -1;
  int child_error = -1;
  const char* executable = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  posix_spawn_file_actions_t* actions = nullptr;
  posix_spawnattr_t* attributes = nullptr;
};

// ---- The keeper: async-signal-safe code only from here to the owner side.

void send_report(std::int32_t kind, std::int32_t value) {
  Report report{kind, value};
  for (;;) {
    ssize_t n = ::write(kStatusFd, &report, sizeof report);
    if (n >= 0 || errno != EINTR) return;
  }
}

// Parses a decimal number; -1 when `text` holds anything else.
long parse_number(const char* text, std::size_t length) {
  if (length == 0 || length > 18) return -1;
  long value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The parent pid from /proc/<pid>/stat, or -1.
long parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t length = 6;
  for (const char* p = pid_text; *p != '\0' && length < 50; ++p) path[length++] = *p;
  const char* tail = "/stat";
  for (const char* p = tail; *p != '\0'; ++p) path[length++] = *p;
  path[length] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return -1;
  // "pid (name) state ppid ...": the name may hold anything, so look for
  // the last ')'.
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == ')') close_paren = i;
  }
  if (close_paren < 0 || close_paren + 4 >= n) return -1;
  ssize_t start = close_paren + 4;  // past ") S "
  ssize_t end = start;
  while (end < n && text[end] != ' ') ++end;
  return parse_number(text + start, static_cast<std::size_t>(end - start));
}

// Sends SIGKILL to every direct child of the keeper; false when /proc could
// not be read.
bool kill_children() {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  pid_t self = ::getpid();
  alignas(8) char buffer[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      long pid = parse_number(name, std::strlen(name));
      if (pid <= 0 || pid == self) continue;
      if (parent_of(name) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(dir);
  return true;
}

// Kills and reaps every descendant. Orphaned grandchildren come to the keeper
// as their parents die, so keep killing until nothing is left to reap.
void end_all(pid_t child, bool& child_reported) {
  for (;;) {
    kill_children();
    if (!child_reported) ::kill(child, SIGKILL);
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: nothing is left
    }
    if (pid == child && !child_reported) {
      send_report(kExited, status);
      child_reported = true;
    }
  }
}

void reap_exited(pid_t child, bool& child_reported) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG | __WALL);
    if (pid <= 0) {
      if (pid < 0 && errno == EINTR) continue;
      return;
    }
    if (pid == child && !child_reported) {
      send_report(kExited, status);
      child_reported = true;
    }
  }
}

// Moves the plan's descriptors to their fixed numbers and closes every other
// one; 0, 1 and 2 become the null device.
void arrange_descriptors(const KeeperPlan& plan) {
  int wanted[5] = {plan.control, plan.status, plan.child_input, plan.child_output, plan.child_error};
  int highest = kKeeperFdCount;
  for (int fd : wanted) highest = fd >= highest ? fd + 1 : highest;
  int copies[5];
  for (int i = 0; i < 5; ++i) {
    copies[i] = wanted[i] < 0 ? -1 : ::fcntl(wanted[i], F_DUPFD, highest);
    if (wanted[i] >= 0 && copies[i] < 0) ::_exit(1);
    if (copies[i] >= highest) highest = copies[i] + 1;
  }
  for (int i = 0; i < 5; ++i) {
    if (copies[i] >= 0 && ::dup2(copies[i], kControlFd + i) < 0) ::_exit(1);
  }
  if (::close_range(kKeeperFdCount, ~0U, 0) != 0) {
    rlimit limit{};
    int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    for (int fd = kKeeperFdCount; fd < last; ++fd) ::close(fd);
  }
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(1);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
  if (plan.child_input < 0) ::dup2(null_fd, kChildInputFd);
  if (null_fd > kChildErrorFd) ::close(null_fd);
}

[[noreturn]] void keeper_main(const KeeperPlan& plan) {
  // The launcher thread's signal mask (everything blocked) is inherited, so
  // the signals below only arrive through the signalfd.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  arrange_descriptors(plan);
  if (::getppid() != plan.owner) ::_exit(0);  // the owner is already gone
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  pid_t child = -1;
  int spawned = ::posix_spawn(&child, plan.executable, plan.actions, plan.attributes, plan.argv, plan.envp);
  if (spawned != 0) {
    // posix_spawn reaps a child that failed before exec.
    send_report(kStartFailed, spawned);
    ::_exit(0);
  }
  ::close(kChildInputFd);
  ::close(kChildOutputFd);
  ::close(kChildErrorFd);
  send_report(kStarted, child);
  bool child_reported = false;
  if (signals < 0) {
    // Without a signalfd the keeper can only end the tree at once.
    end_all(child, child_reported);
    ::_exit(0);
  }

  for (;;) {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      bool owner_died = false;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTERM) owner_died = true;
      }
      reap_exited(child, child_reported);
      if (owner_died) break;
    }
    if (fds[0].revents != 0) {
      char command;
      ssize_t n = ::read(kControlFd, &command, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the owner released the tree or died
      if (command == kKillCommand) end_all(child, child_reported);
    }
  }
  end_all(child, child_reported);
  ::_exit(0);
}

// ---- The owner side.

// Forks every keeper from one thread that lives as long as the process.
class Launcher {
 public:
  static Launcher& instance() {
    // Never destroyed: the thread may still wait on it while the process exits.
    static Launcher* launcher = new Launcher;
    return *launcher;
  }

  // Forks a keeper for `plan`; its pid, or the errno of a failed fork.
  Result<pid_t, int> launch(const KeeperPlan& plan) {
    std::lock_guard serial(serial_);
    std::unique_lock lock(mutex_);
    plan_ = &plan;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    plan_ = nullptr;
    if (pid_ < 0) return fail(error_);
    return pid_;
  }

 private:
  Launcher() {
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
      pid_t pid = ::fork();
      if (pid == 0) keeper_main(*plan_);
      error_ = errno;
      pid_ = pid;
      done_ = true;
      wake_.notify_all();
    }
  }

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
  std::vector<std::string> argument_texts{executable};
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment_texts = child_environment(command);
  std::vector<char*> argv = pointers(argument_texts);
  std::vector<char*> envp = pointers(environment_texts);
  std::string folder = command.working_folder.string();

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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return fail(error_text(ENOMEM));
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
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
  // The child gets a session (and process group) of its own, so a "kill 0"
  // of the agent's reaches neither the receiver nor the keeper.
  setup |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  setup |= posix_spawnattr_setsigmask(&attributes, &none);
  setup |= posix_spawnattr_setsigdefault(&attributes, &all);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildInputFd, 0);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildOutputFd, 1);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildErrorFd, 2);
  setup |= posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) setup |= posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (setup != 0) return fail(error_text(ENOMEM));

  // Every pipe is made close-on-exec; the keeper moves the child's ends into
  // place and the child gets exactly 0, 1 and 2.
  Pipe control, status, input, output, error;
  auto close_all = [&] {
    for (Pipe* pipe : {&control, &status, &input, &output, &error}) {
      close_fd(pipe->read);
      close_fd(pipe->write);
    }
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

  KeeperPlan plan;
  plan.owner = ::getpid();
  plan.control = control.read;
  plan.status = status.write;
  plan.child_input = input.read;
  plan.child_output = output.write;
  plan.child_error = error.write;
  plan.executable = executable.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.actions = &actions;
  plan.attributes = &attributes;

  auto keeper = Launcher::instance().launch(plan);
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

  // The first report says whether the child started. The status pipe stays
  // blocking until then.
  Report report{};
  ssize_t n;
  do {
    n = ::read(tree->status_fd_, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof report) && report.kind == kStarted) {
    tree->pid_ = report.value;
    ::fcntl(tree->status_fd_, F_SETFL, O_NONBLOCK);
    return tree;
  }
  int reason = n == static_cast<ssize_t>(sizeof report) && report.kind == kStartFailed ? report.value : ECHILD;
  // The destructor ends and reaps the keeper and closes the pipes.
  return fail(error_text(reason));
}

ProcessTree::~ProcessTree() {
  input_.reset();
  output_.reset();
  error_.reset();
  close_fd(control_fd_);
  ::fcntl(status_fd_, F_SETFL, O_NONBLOCK);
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
