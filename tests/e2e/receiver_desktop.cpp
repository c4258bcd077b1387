#include "receiver_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "storage/state_file.h"
#include "support/desktop/private_display.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = 10ms;
// Codex only needs some key to count as signed in; the fake model takes any.
constexpr std::string_view kModelKey = "sk-tidewell-test-key";

std::string desktop_problem;

// A file of NUL-separated strings, such as /proc/<pid>/environ.
std::vector<std::string> nul_separated(const fs::path& file) {
  std::vector<std::string> parts;
  std::string all = testing::read_whole_file(file);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    parts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

void ReceiverDesktopTest::SetUpTestSuite() {
  auto desktop = testing::use_private_desktop();
  if (!desktop) {
    desktop_problem = desktop.error();
    return;
  }
  if (auto bus = testing::use_accessibility_bus(); !bus) desktop_problem = bus.error();
}

void ReceiverDesktopTest::SetUp() {
  ASSERT_EQ(desktop_problem, "");
  auto started = testing::PrivateKeyring::start();
  ASSERT_TRUE(started.ok()) << started.error();
  keyring = std::move(*started);
  auto host = testing::TrayHost::start(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(host.ok()) << host.error();
  tray = std::move(*host);

  fs::create_directories(home());
  fs::create_directories(temp / "run");
  fs::create_directories(temp / "tmp");
  ::chmod((temp / "run").c_str(), 0700);
  testing::write_whole_file(temp / "service-ca.pem", service.ca_pem());
  sign_in_codex();
}

void ReceiverDesktopTest::TearDown() {
  if (!HasFailure()) return;
  // The window and the processes first: a long output of the receiver's
  // (the desktop's warnings) must not push them out of a shortened report.
  std::cerr << "the window showed:\n" << window.text();
  for (const auto& process : receiver_processes()) {
    std::cerr << "running: " << process.pid << " " << process.arguments[0] << "\n";
  }
  for (int i = 0; i < launches_; ++i) std::cerr << "launch " << i << " wrote: " << output(i) << "\n";
}

// `codex login --with-api-key` in the receiver's CODEX_HOME, as a person
// signs in once before using the receiver.
void ReceiverDesktopTest::sign_in_codex() {
  if (codex_problem = testing::codex_missing_reason(); !codex_problem.empty()) return;
  testing::write_codex_config(temp / "codex-home", model.base_url());
  testing::write_whole_file(temp / "model-key", std::string(kModelKey) + "\n");
  int key = ::open((temp / "model-key").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(key, 0);
  std::vector<std::string> env = environment();
  auto login = testing::ChildProcess::start(
      {(testing::find_test_agents().prefix / "bin/codex").string(), "login", "--with-api-key"}, env,
      {key, -1, (temp / "codex-login.txt").string()});
  ::close(key);
  ASSERT_TRUE(login.ok()) << login.error();
  auto status = login->wait(kLimit);
  ASSERT_TRUE(status && testing::exit_code(*status) == 0) << testing::read_whole_file(temp / "codex-login.txt");
  fs::remove(temp / "model-key");
}

std::vector<std::string> ReceiverDesktopTest::environment() const {
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  if (codex_problem.empty()) path = (testing::find_test_agents().prefix / "bin").string() + ":" + path;
  std::vector<std::string> env = {
      "PATH=" + path,
      "HOME=" + home().string(),
      "XDG_CONFIG_HOME=" + (home() / ".config").string(),
      "XDG_DATA_HOME=" + (home() / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home() / ".cache").string(),
      "XDG_RUNTIME_DIR=" + (temp / "run").string(),
      // Outside CODEX_HOME, where Codex keeps its own helpers.
      "TMPDIR=" + (temp / "tmp").string(),
      "CODEX_HOME=" + (temp / "codex-home").string(),
      "SSL_CERT_FILE=" + (temp / "service-ca.pem").string(),
  };
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

testing::ChildProcess ReceiverDesktopTest::launch(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIDEWELL_RECEIVER);
  std::string file = (temp / ("output-" + std::to_string(launches_++))).string();
  auto child = testing::ChildProcess::start(arguments, environment(), {-1, -1, file});
  EXPECT_TRUE(child.ok()) << child.error();
  return child.ok() ? std::move(*child) : testing::ChildProcess();
}

std::string ReceiverDesktopTest::output(int launch) const {
  return testing::read_whole_file(temp / ("output-" + std::to_string(launch)));
}

std::vector<SeenProcess> ReceiverDesktopTest::receiver_processes() const {
  const std::string marker = "HOME=" + home().string();
  std::vector<SeenProcess> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    SeenProcess process;
    process.pid = static_cast<pid_t>(std::stol(name));
    if (process.pid == ::getpid()) continue;
    process.environment = nul_separated(entry.path() / "environ");
    bool ours = false;
    for (const auto& variable : process.environment) ours = ours || variable == marker;
    if (!ours) continue;
    process.arguments = nul_separated(entry.path() / "cmdline");
    // A zombie has neither; the receiver's own child is reaped by ChildProcess.
    if (process.arguments.empty()) continue;
    found.push_back(std::move(process));
  }
  return found;
}

std::size_t ReceiverDesktopTest::web_processes() const {
  std::size_t found = 0;
  for (const auto& process : receiver_processes()) {
    if (process.arguments[0].find("WebKit") != std::string::npos) ++found;
  }
  return found;
}

bool ReceiverDesktopTest::no_receiver_process_within(std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  while (!receiver_processes().empty()) {
    if (Clock::now() > deadline) {
      for (const auto& left : receiver_processes()) {
        std::string line;
        for (const auto& argument : left.arguments) line += argument + " ";
        std::cerr << "still running: " << left.pid << " " << line << "\n";
      }
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

void ReceiverDesktopTest::quit_from_tray() {
  std::optional<testing::TrayItemAddress> running;
  auto deadline = Clock::now() + kLimit;
  while (!running && Clock::now() < deadline) {
    for (std::size_t number = 1; auto item = tray->wait_for_item(0ms, number); ++number) {
      if (tray->alive(*item)) running = item;
    }
    if (!running) std::this_thread::sleep_for(kPollStep);
  }
  ASSERT_TRUE(running) << "no tray item of a running receiver";
  auto menu = tray->menu(*running);
  ASSERT_TRUE(menu.ok()) << menu.error();
  auto quit = std::find_if(menu->begin(), menu->end(), [](const auto& e) { return e.label == "Quit receiver"; });
  ASSERT_NE(quit, menu->end());
  ASSERT_TRUE(tray->click(*running, quit->id).ok());
}

void ReceiverDesktopTest::expect_stopped_in_order(testing::ChildProcess& receiver) {
  auto status = receiver.wait(kLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 0);
  auto stored = stored_state();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->config.paused);
  EXPECT_TRUE(no_receiver_process_within());
}

std::vector<testing::XWindowInfo> ReceiverDesktopTest::windows() const {
  return testing::x_windows_of("tidewell-receiver");
}

bool ReceiverDesktopTest::windows_become(
    const std::function<bool(const std::vector<testing::XWindowInfo>&)>& done) const {
  auto deadline = Clock::now() + kLimit;
  while (Clock::now() < deadline) {
    if (done(windows())) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

bool ReceiverDesktopTest::one_shown(const std::vector<testing::XWindowInfo>& w) { return w.size() == 1 && w[0].mapped; }

bool ReceiverDesktopTest::none_shown(const std::vector<testing::XWindowInfo>& w) {
  for (const auto& window : w) {
    if (window.mapped) return false;
  }
  return true;
}

std::optional<model::Persisted> ReceiverDesktopTest::stored_state() const {
  auto stored = storage::load_persisted(state_file());
  if (!stored) {
    ADD_FAILURE() << stored.error();
    return std::nullopt;
  }
  return std::move(*stored);
}

void ReceiverDesktopTest::store_unpaused() {
  fs::create_directories(state_file().parent_path());
  model::Persisted state = model::default_persisted();
  state.config.paused = false;
  ASSERT_TRUE(storage::save_persisted(state_file(), state).ok());
}

testing::ChildProcess ReceiverDesktopTest::launch_hidden_then_show() {
  testing::ChildProcess first = launch({"--background"});
  // Set up once its tray item registers; a shown window was mapped before.
  EXPECT_TRUE(tray->wait_for_item(kLimit));
  EXPECT_TRUE(none_shown(windows()));
  EXPECT_EQ(web_processes(), 0u);
  testing::ChildProcess second = launch();
  auto status = second.wait(kLimit);
  EXPECT_TRUE(status);
  if (status) {
    EXPECT_EQ(testing::exit_code(*status), 0);
  }
  EXPECT_TRUE(windows_become(one_shown));
  return first;
}

}  // namespace tidewell::e2e
