// A receiver stand-in in a process of its own, for the update tests that need
// the real program replacement and restart: it checks the test service for
// an update, installs it with the `install_update` command and restarts into
// the new program with its own arguments, as the receiver does.
//
//   update_host PORT CA_PEM_FILE PUBLIC_KEY [--kill-after STEP] [anything else]
//
// With --kill-after the host kills itself with SIGKILL right after that step
// of the program replacement: create, write, sync, close, rename, sync-folder.
// Exits 1 with the shown update message on stderr when the update fails.
//
// With --quit-on-signal the host installs as the update loop does instead,
// and SIGTERM stands for the tray's quit: it requests the exit, and once no
// installation is under way the host writes the shown update message to the
// file after "--report" and exits 0, as the stop sequence lets it.

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/program.h"
#include "updates/update_check.h"
#include "updates/update_commands.h"
#include "updates/update_install.h"

namespace {

using namespace tidewell;

class KillingFileOps : public platform::FileOps {
 public:
  explicit KillingFileOps(std::string step) : step_(std::move(step)) {}

  Result<int, int> create_exclusive(const std::filesystem::path& path) override {
    return after("create", FileOps::create_exclusive(path));
  }
  platform::SysResult write_all(int fd, std::string_view bytes) override {
    return after("write", FileOps::write_all(fd, bytes));
  }
  platform::SysResult sync(int fd) override { return after("sync", FileOps::sync(fd)); }
  platform::SysResult close(int fd) override { return after("close", FileOps::close(fd)); }
  platform::SysResult rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return after("rename", FileOps::rename(from, to));
  }
  platform::SysResult sync_folder(const std::filesystem::path& folder) override {
    return after("sync-folder", FileOps::sync_folder(folder));
  }

 private:
  template <class R>
  R after(std::string_view step, R result) {
    if (step == step_) ::kill(::getpid(), SIGKILL);
    return result;
  }
  std::string step_;
};

kit::Shutdown* quit_target = nullptr;
extern "C" void on_quit(int) { quit_target->exit_requested.store(true); }

bool has_argument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    if (wanted == argv[i]) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: update_host PORT CA_PEM_FILE PUBLIC_KEY [--kill-after STEP] [...]\n";
    return 2;
  }
  const auto program = platform::program_path();
  if (!program) return 3;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string kill_step;
  for (int i = 4; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--kill-after") kill_step = argv[i + 1];
  }

  updates::UpdateSettings settings;
  settings.origin = {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[1]))};
  std::stringstream ca;
  ca << std::ifstream(argv[2]).rdbuf();
  settings.ca_pem = ca.str();
  settings.public_key = argv[3];

  worker::ReceiverState state = worker::make_receiver_state(model::default_persisted());
  state.view.scanning_agents = false;
  worker::Shared shared("/nonexistent/receiver.json", std::move(state),
                        [](const auto&, const auto&) { return Result<void>(); });
  updates::Service service;
  kit::Shutdown shutdown;
  KillingFileOps files(kill_step);
  std::vector<std::thread> tasks;
  updates::UpdateContext context{shared,
                                 service,
                                 shutdown,
                                 settings,
                                 *program,
                                 files,
                                 [&] {
                                   const int error = platform::reexecute(*program, arguments);
                                   std::cerr << "restart failed: " << error << "\n";
                                   std::_Exit(4);
                                 },
                                 [&](std::function<void()> task) { tasks.emplace_back(std::move(task)); }};

  if (!updates::run_update_check(context)) return 5;

  if (has_argument(argc, argv, "--quit-on-signal")) {
    quit_target = &shutdown;
    std::signal(SIGTERM, on_quit);
    (void)updates::install_pending_update(context, true);
    std::lock_guard lock(shared.mutex);
    if (!shutdown.exit_requested.load() || shared.state.update_installing) return 6;
    std::string report;
    for (int i = 4; i + 1 < argc; ++i) {
      if (std::string_view(argv[i]) == "--report") report = argv[i + 1];
    }
    std::ofstream(report) << shared.state.view.update.phase << "\n"
                          << shared.state.view.update.message << "\n";
    return 0;
  }
  if (auto started = updates::install_update(context); !started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  for (std::thread& task : tasks) task.join();
  std::lock_guard lock(shared.mutex);
  std::cerr << shared.state.view.update.message << "\n";
  return 1;
}
