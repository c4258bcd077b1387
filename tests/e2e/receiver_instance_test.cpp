// One receiver per user and state file, whatever the launch's environment,
// and a later launch that is answered only by a receiver that started.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "receiver_desktop.h"

namespace tidewell::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

class ReceiverInstanceTest : public ReceiverDesktopTest {
 protected:
  // A launch with the harness's environment changed by `change`.
  ChildProcess launch_in(const std::function<void(std::vector<std::string>&)>& change,
                         std::vector<std::string> arguments = {}) {
    std::vector<std::string> env = environment();
    change(env);
    arguments.insert(arguments.begin(), TIDEWELL_RECEIVER);
    auto child = ChildProcess::start(arguments, env, {-1, -1, (temp / "later-output").string()});
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? std::move(*child) : ChildProcess();
  }

  static void drop(std::vector<std::string>& env, std::string_view name) {
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(std::string(name) + "="); });
  }
  static void set(std::vector<std::string>& env, std::string_view name, const std::string& value) {
    drop(env, name);
    env.push_back(std::string(name) + "=" + value);
  }

  // True once a process holds the lock `file`.
  static bool lock_taken(const fs::path& file) {
    for (auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (held) return true;
    }
    return false;
  }

  // True once the launch `pid` waits for the running receiver's answer: its
  // socket is open and its main thread waits in poll, where nothing but that
  // answer comes before the launch has its own window.
  static bool waits_for_answer(pid_t pid) {
    const fs::path process = "/proc/" + std::to_string(pid);
    for (auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      bool socket_open = false;
      std::error_code error;
      for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
        socket_open = socket_open || fs::read_symlink(fd.path(), error).string().starts_with("socket:");
      }
      const std::string syscall = testing::read_whole_file(process / "syscall");
      if (socket_open && syscall.starts_with("7 ")) return true;  // poll
    }
    return false;
  }

  // The receivers themselves among the receiver's processes.
  std::size_t receivers_running() const {
    auto all = receiver_processes();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const SeenProcess& p) {
      return !p.arguments.empty() && p.arguments[0] == TIDEWELL_RECEIVER;
    }));
  }
};

// As from `su`, `sudo -u`, cron or a session starter that sets no runtime
// folder: the same user and state file meet the running receiver.
TEST_F(ReceiverInstanceTest, ALaunchWithoutTheRuntimeFolderShowsTheRunningReceiver) {
  ChildProcess first = launch({"--background"});
  ASSERT_TRUE(tray->wait_for_item(kLimit));
  ASSERT_TRUE(none_shown(windows()));
  for (const auto& change : std::vector<std::function<void(std::vector<std::string>&)>>{
           [](auto& env) { drop(env, "XDG_RUNTIME_DIR"); },
           [this](auto& env) {
             fs::create_directories(temp / "other-run");
             ::chmod((temp / "other-run").c_str(), 0700);
             set(env, "XDG_RUNTIME_DIR", (temp / "other-run").string());
           },
       }) {
    ChildProcess later = launch_in(change);
    auto status = later.wait(kLimit);
    ASSERT_TRUE(status) << "the later launch did not end";
    EXPECT_EQ(testing::exit_code(*status), 0) << testing::read_whole_file(temp / "later-output");
  }
  EXPECT_TRUE(windows_become(one_shown));
  EXPECT_TRUE(first.running());
  EXPECT_EQ(receivers_running(), 1u);
}

// A display that takes the connection and never answers holds the first
// receiver in its start, after its state has loaded.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (number_ = 900; number_ < 1000; ++number_) {
      path_ = "/tmp/.X11-unix/X" + std::to_string(number_);
      if (fs::exists(path_)) continue;
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0) return;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentDisplay() { close(); }
  bool ok() const { return fd_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }
  // Ends every connection: the receiver's display cannot open.
  void close() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
  }

 private:
  int number_ = 0;
  std::string path_;
  int fd_ = -1;
};

TEST_F(ReceiverInstanceTest, ALaterLaunchWaitsForTheFirstsStartAndIsToldWhenItFails) {
  fs::create_directories(fs::path("/tmp/.X11-unix"));
  SilentDisplay display;
  ASSERT_TRUE(display.ok()) << "cannot listen on a display socket";
  auto on_silent_display = [&](std::vector<std::string>& env) { set(env, "DISPLAY", display.name()); };
  ChildProcess first = launch_in(on_silent_display);
  ASSERT_TRUE(lock_taken(state_file().parent_path() / "receiver.lock"));
  ChildProcess later = launch_in([](auto&) {});
  // The first has loaded its state and waits for its display: no answer yet.
  ASSERT_TRUE(waits_for_answer(later.pid()));
  EXPECT_FALSE(later.wait(2s)) << "a later launch was answered before the first had started";
  display.close();
  auto first_status = first.wait(kLimit);
  ASSERT_TRUE(first_status);
  EXPECT_EQ(testing::exit_code(*first_status), 1);
  auto later_status = later.wait(kLimit);
  ASSERT_TRUE(later_status);
  EXPECT_EQ(testing::exit_code(*later_status), 1);
  EXPECT_NE(testing::read_whole_file(temp / "later-output").find("cannot open the display"), std::string::npos)
      << testing::read_whole_file(temp / "later-output");
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace tidewell::e2e
