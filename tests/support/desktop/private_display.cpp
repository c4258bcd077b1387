/*
 * Starts a private X display for tests and builds the environment of programs run in it.
 * start_display launches Xvfb, which writes the display number it picked to a pipe, and reads that
 * number back. use_private_display does this once per process under a mutex, sets DISPLAY and
 * registers the server's end at exit. use_private_desktop adds a private session bus on top, and
 * own_home_environment builds a child's environment around folders of its own.
 */
#include "support/desktop/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/process/child_process.h"
#include "support/keyring/private_keyring.h"

namespace tidewell::testing {
namespace {

std::mutex display_mutex;
ChildProcess* server = nullptr;
std::string display_name;

void stop_display() {
  std::lock_guard lock(display_mutex);
  delete server;
  server = nullptr;
}

}  // namespace

Result<StartedDisplay> start_display(const std::string& screen) {
  std::string program = find_program("Xvfb");
  if (program.empty()) return fail("Xvfb is not installed (run scripts/install-deps.sh)");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot make a pipe");
  // Xvfb picks a free display and writes its number to descriptor 1.
  const char* path = std::getenv("PATH");
  auto started = ChildProcess::start(
      {program, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
      {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")}, {-1, fds[1], ""});
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return started.failure();
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads until a newline arrives; a minute without data, an end of file or a read error ends the
  // loop, and a missing newline then counts as failure.
  while (number.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
    char buffer[32];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return fail("Xvfb named no display");
  // The text before the newline is the number, so "99\n" becomes the name ":99".
  return StartedDisplay{std::move(*started), ":" + number.substr(0, number.find('\n'))};
}

Result<std::string> use_private_display() {
  std::lock_guard lock(display_mutex);
  // A later call returns the running display's name, so only one Xvfb and one exit handler exist
  // per process.
  if (server != nullptr) return display_name;
  auto started = start_display("1280x1024x24");
  if (!started) return started.failure();
  display_name = started->name;
  server = new ChildProcess(std::move(started->server));
  ::setenv("DISPLAY", display_name.c_str(), 1);
  std::atexit(stop_display);
  return display_name;
}

Result<void> use_private_desktop() {
  auto display = use_private_display();
  if (!display) return display.failure();
  auto bus = use_private_session_bus();
  if (!bus) return bus.failure();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return {};
}

std::vector<std::string> own_home_environment(const std::filesystem::path& home, const std::filesystem::path& runtime) {
  std::vector<std::string> env = {
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      // No accessibility bus: the private session runs nothing but what a test starts.
      "NO_AT_BRIDGE=1",
  };
  // Only these variables pass from the test's own environment, and only when they are set.
  for (const char* name : {"PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace tidewell::testing
