#include "app/shell.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "agents/agent_task.h"
#include "app/app_configuration.h"
#include "app/commands.h"
#include "app/receiver_commands.h"
#include "app/restart.h"
#include "app/main_window.h"
#include "app/start_up.h"
#include "app/stop.h"
#include "kit/task_pool.h"
#include "platform/autostart.h"
#include "platform/desktop/app_window.h"
#include "platform/desktop/main_loop.h"
#include "platform/desktop/tray.h"
#include "platform/folders.h"
#include "platform/linux/secret_credential_store.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/single_instance.h"
#include "storage/state_file.h"
#include "updates/update_commands.h"
#include "updates/update_context.h"

namespace tidewell::app {
namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;
constexpr int kConfigurationFailed = 101;
// The lock "receiver.lock" and the socket "receiver.socket" beside "receiver.json".
constexpr std::string_view kInstanceName = "receiver";
// How long the end waits for a holder of the receiver-state lock.
constexpr auto kExitLockLimit = std::chrono::seconds(5);
constexpr std::string_view kCouldNotStart = "Tidewell Receiver could not start";

int failed_start(const std::string& why, int code = 1) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kCouldNotStart.size()), kCouldNotStart.data(), why.c_str());
  return code;
}

int failed_setup(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  return 1;
}

// The command bodies' threads: a few, so a slow body (a dialog, a pairing
// request) does not hold up the page's polls, and a bounded queue, so a page
// that invokes without end costs no more than that. A thread left idle for a
// while ends: a receiver whose window is closed holds none.
constexpr std::size_t kCommandThreads = 4;
constexpr std::size_t kCommandQueue = 32;
constexpr auto kCommandLinger = std::chrono::seconds(10);

// The running receiver: everything the main thread's handlers reach.
class Shell {
 public:
  // `program` and `arguments` (those after the program's own path) start
  // the receiver again after an update.
  Shell(AppConfiguration configuration, std::unique_ptr<worker::Shared> shared, std::filesystem::path program,
        std::vector<std::string> arguments)
      : configuration_(std::move(configuration)),
        shared_(std::move(shared)),
        commands_{*shared_, clock_, {}},
        start_up_{std::make_shared<platform::SecretCredentialStore>(), std::chrono::seconds(30), {},
                  worker::WorkerContext{clock_, runner_, worker::Timing{}, api::HttpSettings{}}},
        arguments_(std::move(arguments)),
        updates_{*shared_,
                 update_service_,
                 shutdown_,
                 updates::receiver_update_settings(),
                 std::move(program),
                 platform::system_file_ops(),
                 [this] { platform::run_on_main([this] { request_exit({0, true}); }); },
                 start_task()} {
    commands_.updates = &updates_;
    commands_.autostart_entry = platform::autostart_entry(configuration_.identifier);
    if (auto own_path = platform::program_path()) {
      commands_.autostart_program = platform::AutostartProgram{
          std::string(configuration_.product_name), *own_path, {std::string(kBackgroundArgument)}};
    }
  }

  // A later launch's request, on the main thread.
  void on_second_instance() { show_main_window(); }

  // On a failure, what it started has stopped again.
  Result<void> open(bool background) {
    auto opened = open_parts(background);
    if (!opened && update_loop_.joinable()) {
      update_loop_.request_stop();
      update_loop_.join();
    }
    return opened;
  }

  // Runs until the stop allows the exit, then ends the process.
  [[noreturn]] void run() {
    platform::run_main_loop();
    end();
  }

 private:
  TaskStarter start_task() {
    return [this](std::function<void()> work) { (void)commands_pool_.post(std::move(work)); };
  }

  Result<void> open_parts(bool background) {
    platform::on_session_end([this] { request_exit({}); });
    platform::on_display_lost([this] { end_without_display(); });
    auto local = platform::data_home();
    if (!local) return fail("Cannot find the folder for the receiver's page data.");
    auto web_data = resolve_folder(configuration_, FolderKind::local_data, {{}, *local});
    if (!web_data) return web_data.failure();

    auto created = platform::create_app_window(
        main_window_settings(configuration_, *web_data, receiver_command_bodies(commands_), start_task()));
    if (!created) return created.failure();
    window_ = std::move(*created);
    if (!background) window_->show();

    platform::TraySettings tray;
    tray.id = configuration_.identifier;
    tray.title = configuration_.product_name;
    tray.icon = *configuration_.default_window_icon;
    tray.icon_folder = *web_data;
    tray.items = {{"show", "Open Tidewell Receiver"}, {"quit", "Quit receiver"}};
    tray.on_item = [this](const std::string& id) { on_tray_menu_event(id); };
    auto made = platform::create_tray(std::move(tray));
    if (!made) return made.failure();
    tray_ = std::move(*made);

    // Runs until it sees the exit request.
    update_loop_ = std::jthread([this](std::stop_token stop) { updates::update_loop(updates_, clock_, stop); });
    start_receiving();
    return {};
  }

  // Ends the process while holding the receiver-state lock, so no save is
  // cut short, unless a holder keeps it past the limit. After an installed
  // update the new program takes this process's place (when it cannot start,
  // this one says why and ends with status 1: the update is in place for the
  // next start).
  [[noreturn]] void end() {
    auto held = lock_for_exit(*shared_, clock_, kExitLockLimit);
    if (exit_.restart) restart_after_update(updates_.program, arguments_);
    platform::end_process(exit_.code);
  }

  // The display is gone, and with it the event loop, the window and the
  // tray: the stop runs to its end from here, without them.
  [[noreturn]] void end_without_display() {
    (void)on_exit_request(shutdown_, {}, [this] { start_stop(); });
    (void)wait_for_exit_allowed(shutdown_, clock_, stop_timing_);
    end();
  }

  void show_main_window() { window_->show(); }

  void on_tray_menu_event(const std::string& id) {
    if (id == "show") show_main_window();
    if (id == "quit") request_exit({});
  }

  // Main thread only.
  void request_exit(ExitRequest request) {
    if (!on_exit_request(shutdown_, request, [this] { start_stop(); })) return;
    exit_ = request;
    platform::quit_main_loop();
  }

  // The start-up task: the saved credential and agent detection, then the
  // worker for the life of the process.
  void start_receiving() {
    std::optional<std::string> credential_id;
    {
      std::lock_guard lock(shared_->mutex);
      if (const auto& pairing = shared_->state.persisted.pairing) credential_id = pairing->credential_id;
    }
    std::thread([this, credential_id] { start_receiver(credential_id, *shared_, start_up_); }).detach();
  }

  void start_stop() {
    std::thread([this] {
      stop_receiver(*shared_, shutdown_, clock_, stop_timing_,
                    [this] { platform::run_on_main([this] { request_exit({}); }); });
    }).detach();
  }

  const AppConfiguration configuration_;
  kit::TaskPool commands_pool_{kCommandThreads, kCommandQueue, kCommandLinger};
  std::unique_ptr<worker::Shared> shared_;
  kit::SystemClock clock_;
  agents::AgentTaskRunner runner_{clock_};
  CommandContext commands_;
  StartUpContext start_up_;
  kit::Shutdown shutdown_;
  const std::vector<std::string> arguments_;
  updates::Service update_service_;
  updates::UpdateContext updates_;
  std::unique_ptr<platform::AppWindow> window_;
  std::unique_ptr<platform::Tray> tray_;
  ExitRequest exit_;
  const StopTiming stop_timing_;
  std::jthread update_loop_;
};

}  // namespace

bool started_in_background(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (argument == kBackgroundArgument) return true;
  }
  return false;
}

int run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool background = started_in_background(arguments);
  // Taken before anything can replace the file. Without it an update has
  // nothing to replace and fails with its sentence.
  std::filesystem::path program = platform::program_path().value_or(std::filesystem::path());

  std::optional<Result<AppConfiguration>> built;
  if (!platform::run_on_own_stack(kConfigurationStack, [&] { built = build_context(embedded_page()); })) {
    return failed_start("cannot make the configuration thread");
  }
  if (!built->ok()) return failed_start(built->error(), kConfigurationFailed);
  AppConfiguration configuration = std::move(*built).value();

  // The state file's folder holds the lock of the one receiver of this
  // user and state file, whatever the launch's environment.
  auto folder = storage::default_settings_folder();
  if (!folder) return failed_setup("Cannot create receiver settings folder.");
  auto state_file = storage::settings_file_path(*folder);
  if (!state_file) return failed_setup(state_file.error());

  // A later launch only shows the first one's window. It is answered once
  // the first has loaded its state and opened its window, or told that the
  // first could not start.
  platform::InstanceClaim claim = platform::claim_single_instance(*folder, kInstanceName);
  switch (claim.kind) {
    case platform::InstanceClaim::Kind::first: break;
    case platform::InstanceClaim::Kind::answered: return 0;
    case platform::InstanceClaim::Kind::refused:
      return failed_start("the Tidewell Receiver that was starting failed: " + claim.error);
    case platform::InstanceClaim::Kind::unanswered:
      return failed_start("another Tidewell Receiver is running but did not answer");
    case platform::InstanceClaim::Kind::failed: return failed_start(claim.error);
  }
  // Kept until the process ends: `run` below never returns.
  std::unique_ptr<platform::InstanceGuard> guard = std::move(claim.guard);
  auto refuse = [&guard](const std::string& sentence) {
    guard->refuse(sentence);
    return failed_setup(sentence);
  };

  // This receiver alone uses the folder now: what a cut save left goes. And
  // no update of its program is under way: what an interrupted one left
  // beside the program goes too.
  storage::remove_unfinished_saves(*folder);
  platform::remove_temporary_files_of(program, platform::system_file_ops());
  // The stored state comes before any window: a damaged file ends the start
  // here, untouched.
  auto loaded = storage::load_persisted(*state_file);
  if (!loaded) return refuse(loaded.error());

  if (auto desktop = platform::open_desktop(argc, argv); !desktop) {
    guard->refuse(desktop.error());
    return failed_start(desktop.error());
  }

  auto shared = std::make_unique<worker::Shared>(
      *state_file, worker::make_receiver_state(std::move(*loaded)),
      [](const std::filesystem::path& path, const model::Persisted& state) {
        return storage::save_persisted(path, state);
      });
  // Lives until the process ends.
  auto* shell = new Shell(std::move(configuration), std::move(shared), std::move(program),
                          std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
  if (auto opened = shell->open(background); !opened) return refuse(opened.error());
  static std::atomic<Shell*> running{nullptr};
  running = shell;
  guard->serve([] {
    platform::run_on_main([] {
      if (Shell* shell = running.load()) shell->on_second_instance();
    });
  });
  shell->run();
}

}  // namespace tidewell::app
