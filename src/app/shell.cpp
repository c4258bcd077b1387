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
constexpr std::string_view kCouldNotStart = "Tidewell Receiver could not start";

int failed_start(const std::string& why, int code = 1) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kCouldNotStart.size()), kCouldNotStart.data(), why.c_str());
  return code;
}

int failed_setup(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  return 1;
}

// Each command body runs on a thread of its own, so none waits behind another.
void start_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// The running receiver: everything the main thread's handlers reach.
class Shell {
 public:
  // `program` and `arguments` (those after the program's own path) start
  // the receiver again after an update.
  Shell(AppConfiguration configuration, std::unique_ptr<platform::InstanceGuard> guard,
        std::unique_ptr<worker::Shared> shared, std::filesystem::path program,
        std::vector<std::string> arguments)
      : configuration_(std::move(configuration)),
        guard_(std::move(guard)),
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
                 start_task} {
    commands_.updates = &updates_;
    commands_.autostart_entry = platform::autostart_entry(configuration_.identifier);
    if (auto own_path = platform::program_path()) {
      commands_.autostart_program = platform::AutostartProgram{
          std::string(configuration_.product_name), *own_path, {std::string(kBackgroundArgument)}};
    }
  }

  // A later launch's request, on the main thread.
  void on_second_instance() { show_main_window(); }

  Result<void> open(bool background) {
    platform::on_termination_signals([this] { request_exit({}); });
    auto local = platform::data_home();
    if (!local) return fail("Cannot find the folder for the receiver's page data.");
    auto web_data = resolve_folder(configuration_, FolderKind::local_data, {{}, *local});
    if (!web_data) return web_data.failure();

    auto created = platform::create_app_window(
        main_window_settings(configuration_, *web_data, receiver_command_bodies(commands_), start_task));
    if (!created) return created.failure();
    window_ = std::move(*created);
    if (!background) window_->show();

    // Runs for the life of the process, until it sees the exit request.
    std::thread([this] { updates::update_loop(updates_, clock_, {}); }).detach();

    platform::TraySettings tray;
    tray.id = configuration_.identifier;
    tray.title = configuration_.product_name;
    tray.icon = *configuration_.default_window_icon;
    tray.icon_folder = guard_->folder();
    tray.items = {{"show", "Open Tidewell Receiver"}, {"quit", "Quit receiver"}};
    tray.on_item = [this](const std::string& id) { on_tray_menu_event(id); };
    auto made = platform::create_tray(std::move(tray));
    if (!made) return made.failure();
    tray_ = std::move(*made);

    start_receiving();
    return {};
  }

  // Runs until the stop allows the exit, then ends the process while holding
  // the receiver-state lock, so no save is cut short. After an installed
  // update the new program takes this process's place.
  [[noreturn]] void run() {
    platform::run_main_loop();
    shared_->mutex.lock();
    if (exit_.restart) restart_after_update(updates_.program, arguments_);
    platform::end_process(exit_.code);
  }

 private:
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
      stop_receiver(*shared_, shutdown_, clock_, StopTiming{},
                    [this] { platform::run_on_main([this] { request_exit({}); }); });
    }).detach();
  }

  const AppConfiguration configuration_;
  std::unique_ptr<platform::InstanceGuard> guard_;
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

  // One receiver per user; a later launch only shows the first one's window.
  // Its request is answered at once and waits in the event loop for the
  // window, so a slow start makes no later launch give up.
  platform::InstanceClaim claim = platform::claim_single_instance(configuration.identifier);
  static std::atomic<Shell*> running{nullptr};
  switch (claim.kind) {
    case platform::InstanceClaim::Kind::first:
      claim.guard->serve([] {
        platform::run_on_main([] {
          if (Shell* shell = running.load()) shell->on_second_instance();
        });
      });
      break;
    case platform::InstanceClaim::Kind::answered: return 0;
    case platform::InstanceClaim::Kind::unanswered:
      return failed_start("another Tidewell Receiver is running but did not answer");
    case platform::InstanceClaim::Kind::failed: return failed_start(claim.error);
  }

  // This receiver is the only one: no update of its program is under way, so
  // what an interrupted one left beside it goes.
  platform::remove_temporary_files_of(program, platform::system_file_ops());

  // The stored state comes before any window: a damaged file ends the start
  // here, untouched.
  auto folder = storage::default_settings_folder();
  if (!folder) return failed_setup("Cannot create receiver settings folder.");
  auto state_file = storage::settings_file_path(*folder);
  if (!state_file) return failed_setup(state_file.error());
  auto loaded = storage::load_persisted(*state_file);
  if (!loaded) return failed_setup(loaded.error());

  if (auto desktop = platform::open_desktop(argc, argv); !desktop) return failed_start(desktop.error());

  auto shared = std::make_unique<worker::Shared>(
      *state_file, worker::make_receiver_state(std::move(*loaded)),
      [](const std::filesystem::path& path, const model::Persisted& state) {
        return storage::save_persisted(path, state);
      });
  // Lives until the process ends.
  auto* shell = new Shell(std::move(configuration), std::move(claim.guard), std::move(shared), std::move(program),
                          std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
  if (auto opened = shell->open(background); !opened) return failed_setup(opened.error());
  running = shell;
  shell->run();
}

}  // namespace tidewell::app
