// The receiver's whole story, the way a person lives it: paired from a
// fresh home through the window, a Codex task approved in the window, a
// receiver killed in the middle of a task, and a task cancelled by the
// service. The loopback test service plays the web service; the pinned Codex
// runs for real against the fake model.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "receiver_desktop.h"
#include "storage/state_file.h"
#include "support/test_service/service_story.h"

namespace tidewell::e2e {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::ServiceStory;
namespace responses = testing::responses;

using Clock = std::chrono::steady_clock;

constexpr const char* kInterruptedError =
    "Receiver restarted before this task's completion was confirmed. It was not run again. Review the computer "
    "before creating another task.";
// A running task is checked with the service this often (real time).
constexpr auto kMonitorInterval = 4s;
// The stop path: the interrupted agent's turn, then the reaping of its killed processes.
constexpr auto kStopBound = 750ms + 3000ms;

// A folder on a small file system of its own (256 KiB of memory), mounted
// in a mount namespace of the calling thread's own: the processes it starts
// share it, the rest of the machine never sees it, and it goes with the test.
class SmallFileSystem {
 public:
  // 0 when it is mounted, else the errno of the step that failed.
  int mount(const std::filesystem::path& folder) {
    folder_ = folder;
    std::filesystem::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    if (!remount(0)) return errno;
    mounted_ = true;
    return 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  // Writes a file until not one byte more fits.
  bool fill() {
    int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0;) {
      if (::write(fd, block.data(), size) < 0) {
        if (errno != ENOSPC) break;
        size /= 2;
      }
    }
    ::close(fd);
    char byte = 'x';
    fd = ::open((folder_ / "one-more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool full = fd >= 0 && ::write(fd, &byte, 1) < 0 && errno == ENOSPC;
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(folder_ / "one-more");
    return full;
  }
  bool make_read_only() { return remount(MS_REMOUNT | MS_RDONLY); }
  // Writable again, the filler gone.
  bool make_writable() { return remount(MS_REMOUNT) && std::filesystem::remove(folder_ / "filler"); }

 private:
  bool remount(unsigned long flags) {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags | MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
  }

  std::filesystem::path folder_;
  bool mounted_ = false;
};

class ReceiverStoryTest : public ReceiverDesktopTest {
 protected:
  void SetUp() override {
    ReceiverDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    if (!codex_problem.empty()) GTEST_SKIP() << codex_problem;
    std::filesystem::create_directories(project());
  }

  std::filesystem::path project() const { return home() / "projects/shop"; }

  bool window_shows(const std::string& text, std::chrono::milliseconds limit = kLimit) {
    return window.wait_until([&](const std::string& shown) { return shown.find(text) != std::string::npos; },
                             limit);
  }

  // Presses the control once it is enabled (the page holds its controls while
  // it is busy, such as while the agents are detected).
  bool press(const std::string& name) {
    return window.wait_until([&](const std::string&) { return window.press(name).ok(); });
  }
  bool fill(const std::string& name, const std::string& text) {
    return window.wait_until([&](const std::string&) { return window.fill(name, text).ok(); });
  }

  // The window's lines from the line `from` up to the line `to`.
  std::string window_part(const std::string& from, const std::string& to) {
    std::string all = "\n" + window.text();
    std::size_t start = all.find("\n" + from + "\n");
    if (start == std::string::npos) return {};
    std::size_t end = all.find("\n" + to + "\n", start + 1);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  // The receiver runs, its window shown.
  void open_window_from_background() {
    receiver = launch_hidden_then_show();
    if (HasFailure()) return;
    // The page shows the receiver's state once it has read it.
    ASSERT_TRUE(window.wait_for_control("Create pairing code"));
    ASSERT_TRUE(
        window.wait_until([](const std::string& shown) { return shown.find("Starting…") == std::string::npos; }));
  }

  // The service's address typed in, "Create pairing code" pressed, the code
  // shown and approved.
  void pair_in_window() {
    ASSERT_TRUE(press("Connection settings"));
    ASSERT_TRUE(window.wait_for_control("Tidewell server"));
    ASSERT_TRUE(fill("Tidewell server", service.root()));
    ASSERT_TRUE(press("Create pairing code"));
    ASSERT_TRUE(window_shows(ServiceStory::kCode));
    // The person reads the code and approves it on the web; however long
    // reading takes, the receiver's polls find the pairing pending until then.
    story.approve_pairing();
    // A new pairing is saved paused.
    ASSERT_TRUE(window.wait_for_control("Resume receiving"));
    EXPECT_TRUE(eventually([&] {
      auto stored = storage::load_persisted(state_file());
      return stored && stored->pairing && stored->config.paused;
    }));
  }

  // "+ Add folder", the folder chosen in the dialog, "Save settings".
  void add_project_folder() {
    ASSERT_TRUE(press("+ Add folder"));
    std::string dialog;
    ASSERT_TRUE(window.wait_until([&](const std::string&) {
      dialog = file_dialog();
      return !dialog.empty();
    }));
    ASSERT_NO_FATAL_FAILURE(choose_in_dialog(dialog, project()));
    ASSERT_TRUE(window_shows(project().string()));
    ASSERT_TRUE(press("Save settings"));
    ASSERT_TRUE(window.wait_until([&](const std::string&) {
      auto stored = storage::load_persisted(state_file());
      return stored && stored->config.workspaces.size() == 1;
    }));
    auto stored = stored_state();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->config.workspaces[0].path, project().string());
  }

  // The title of the file dialog the receiver shows, or "".
  std::string file_dialog() const {
    for (const auto& element : window.elements()) {
      if (element.role == "file chooser" && element.depth == 1) return element.name;
    }
    return "";
  }

  // True once the file dialog's list shows the entry `name`.
  bool dialog_lists(const std::string& name, std::chrono::milliseconds limit) {
    return window.wait_until(
        [&](const std::string&) {
          for (const auto& element : window.elements()) {
            if (element.role == "table cell" && element.name == name && element.showing) return true;
          }
          return false;
        },
        limit);
  }

  // In the desktop's own folder dialog: "Home" in its side bar, Ctrl+L for
  // the location, the folder's path typed in, "Open". Each step waits until
  // the dialog shows the one before done: the clicks and keys reach it
  // through the X server, the filling and "Open" over the accessibility
  // bus, and neither waits for the other.
  void choose_in_dialog(const std::string& dialog, const std::filesystem::path& folder) {
    ASSERT_TRUE(window.wait_for_control("Home"));
    // A click that came before the dialog took input is lost; as a person
    // who sees nothing happen, the test clicks "Home" again, which is
    // harmless, until the dialog lists the home folder.
    const std::string first = folder.lexically_relative(home()).begin()->string();
    ASSERT_TRUE(window.wait_until([&](const std::string&) {
      if (dialog_lists(first, std::chrono::seconds(5))) return true;
      (void)window.press("Home");
      return false;
    }));
    ASSERT_TRUE(window.wait_for_control("Open"));
    ASSERT_TRUE(window.type_keys(dialog, {"Control_L", "l"}).ok());
    // The location entry shows once the keys have arrived.
    ASSERT_TRUE(window.wait_until(
        [&](const std::string&) { return window.fill_following("Location Layer", folder.string()).ok(); }));
    ASSERT_TRUE(press("Open"));
    ASSERT_TRUE(window.wait_until([&](const std::string&) { return file_dialog().empty(); }));
  }

  // "Resume receiving" pressed: receiving, with Codex detected and signed in.
  void resume_receiving() {
    ASSERT_TRUE(press("Resume receiving"));
    ASSERT_TRUE(window_shows("Ready to receive tasks"));
  }

  // Point 1 of the story, after which the receiver takes tasks.
  void become_paired_and_ready() {
    ASSERT_NO_FATAL_FAILURE(open_window_from_background());
    ASSERT_NO_FATAL_FAILURE(pair_in_window());
    ASSERT_NO_FATAL_FAILURE(add_project_folder());
    ASSERT_NO_FATAL_FAILURE(resume_receiving());
    ASSERT_TRUE(window.wait_until([&](const std::string&) {
      std::string codex = window_part("Codex", "Claude Code");
      // The sign-in line shows only for a detected agent; the badge's own
      // word is not in the page's accessible text.
      return codex.find("0.171.0") != std::string::npos &&
             codex.find("Signed in on this computer") != std::string::npos;
    }));
  }

  std::string workspace_id() const {
    auto stored = storage::load_persisted(state_file());
    return stored && !stored->config.workspaces.empty() ? stored->config.workspaces[0].id : "";
  }

  // The processes of a run: everything with the receiver's HOME but the
  // receiver and its page's WebKit helpers.
  std::vector<SeenProcess> run_processes() const {
    std::vector<SeenProcess> found;
    for (auto& process : receiver_processes()) {
      if (process.pid == receiver.pid()) continue;
      if (process.arguments[0].find("WebKit") != std::string::npos) continue;
      found.push_back(std::move(process));
    }
    return found;
  }

  bool run_processes_gone_within(std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    while (!run_processes().empty()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  bool codex_running() const {
    for (const auto& process : run_processes()) {
      for (const auto& argument : process.arguments) {
        if (argument.find("codex") != std::string::npos && argument.find("app-server") != std::string::npos) {
          return true;
        }
      }
      if (process.arguments[0].find("/codex") != std::string::npos) return true;
    }
    return false;
  }

  // Offers the Codex task `id`, whose model reply starts and never ends, and
  // waits until Codex is running it.
  void start_held_codex_task(const std::string& id) {
    const std::size_t asked = model.requests_to("/v1/responses").size();
    model.queue("/v1/responses", responses::held());
    story.offer(ServiceStory::task(id, "codex", workspace_id(), "Take your time."));
    ASSERT_TRUE(model.wait_for_requests("/v1/responses", asked + 1));
    ASSERT_TRUE(codex_running());
  }

  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) const {
    auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Every file below `folder` that holds `secret`.
  static std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      if (testing::read_whole_file(it->path()).find(secret) != std::string::npos) found.push_back(it->path());
    }
    return found;
  }

  static json touch_call() {
    return {{"cmd", "echo ran >> made.txt"}, {"sandbox_permissions", "require_escalated"}, {"justification", "needs it"}};
  }

  ServiceStory story{service};
  ChildProcess receiver;
};

TEST_F(ReceiverStoryTest, PairsFromAFreshHomeThroughTheWindowAndKeepsTheTokenInTheKeyringOnly) {
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  auto stored = stored_state();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->pairing);
  EXPECT_EQ(stored->pairing->device_id, ServiceStory::kDeviceId);
  EXPECT_FALSE(stored->config.paused);

  auto items = keyring->items({{"service", "com.tidewell.receiver"}});
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  // The credential store keeps the token as UTF-16 little-endian; the token is ASCII.
  std::string wide;
  for (char c : std::string_view(ServiceStory::kPairingToken)) wide += {c, '\0'};
  const auto& secret = (*items)[0].secret;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(secret.data()), secret.size()), wide);

  EXPECT_EQ(files_holding(temp.path(), ServiceStory::kPairingToken), std::vector<std::string>{});
  for (const auto& process : receiver_processes()) {
    for (const auto& part : {process.arguments, process.environment}) {
      for (const auto& text : part) {
        EXPECT_EQ(text.find(ServiceStory::kPairingToken), std::string::npos) << "process " << process.pid;
      }
    }
  }
}

TEST_F(ReceiverStoryTest, RunsACodexTaskApprovedInTheWindowAndReportsItOnce) {
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  model.queue("/v1/responses", responses::function_call("call_1", "exec_command", touch_call()));
  model.queue("/v1/responses", responses::message("Made it."));
  story.offer(ServiceStory::task("t1", "codex", workspace_id(), "Make the file."));

  ASSERT_TRUE(window.wait_for_control("Approve once"));
  std::string shown = window.text();
  EXPECT_NE(shown.find("Codex requests command approval"), std::string::npos) << shown;
  EXPECT_NE(shown.find("echo ran >> made.txt"), std::string::npos) << shown;
  EXPECT_FALSE(std::filesystem::exists(project() / "made.txt"));
  ASSERT_TRUE(press("Approve once"));

  auto report = story.wait_for_final_report("t1", kLimit);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["status"], "completed");
  EXPECT_EQ((*report)["output"], "Made it.");
  EXPECT_EQ((*report)["claimToken"], "claim-t1");
  EXPECT_EQ(testing::read_whole_file(project() / "made.txt"), "ran\n");
  EXPECT_TRUE(run_processes_gone_within(kLimit));
  EXPECT_EQ(story.final_reports("t1").size(), 1u);
  EXPECT_EQ(story.times_claimed("t1"), 1u);
}

TEST_F(ReceiverStoryTest, AKilledReceiversTaskIsReportedInterruptedOnceAndReceivingWaitsForThePerson) {
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  ASSERT_NO_FATAL_FAILURE(start_held_codex_task("t2"));

  receiver.signal(SIGKILL);
  ASSERT_TRUE(receiver.wait(kLimit));
  // The run's keeper ends the whole tree once the receiver is gone.
  EXPECT_TRUE(run_processes_gone_within(1s));
  auto after_kill = storage::load_persisted(state_file());
  ASSERT_TRUE(after_kill.ok()) << after_kill.error();
  EXPECT_TRUE(after_kill->receipt);

  receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  auto report = story.wait_for_final_report("t2", kLimit);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["status"], "failed");
  EXPECT_EQ((*report)["error"], kInterruptedError);
  ASSERT_TRUE(window.wait_for_control("Resume receiving"));
  // The receipt goes once the service confirmed the report.
  EXPECT_TRUE(eventually([&] {
    auto stored = storage::load_persisted(state_file());
    return stored && !stored->receipt;
  }));
  auto after_restart = stored_state();
  ASSERT_TRUE(after_restart);
  EXPECT_TRUE(after_restart->config.paused);

  model.queue("/v1/responses", responses::message("Next one done."));
  story.offer(ServiceStory::task("t3", "codex", workspace_id(), "Say done."));
  ASSERT_NO_FATAL_FAILURE(resume_receiving());
  auto next = story.wait_for_final_report("t3", kLimit);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["status"], "completed");
  EXPECT_EQ((*next)["output"], "Next one done.");
  EXPECT_EQ(story.final_reports("t2").size(), 1u);
  EXPECT_EQ(story.times_claimed("t2"), 1u);
  // Codex was asked for the held task once and for the next one once.
  EXPECT_EQ(model.requests_to("/v1/responses").size(), 2u);
  EXPECT_TRUE(stored_state());
}

TEST_F(ReceiverStoryTest, AServiceCancellationEndsTheRunWithinOneMonitorInterval) {
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  ASSERT_NO_FATAL_FAILURE(start_held_codex_task("t4"));

  auto cancelled_at = Clock::now();
  story.cancel("t4");
  auto report = story.wait_for_final_report("t4", kLimit);
  auto took = Clock::now() - cancelled_at;
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["error"], "Cancelled");
  EXPECT_NE((*report)["status"], "completed");
  EXPECT_LE(took, kMonitorInterval + kStopBound);
  EXPECT_TRUE(run_processes_gone_within(kLimit));
  EXPECT_EQ(story.final_reports("t4").size(), 1u);
}

TEST_F(ReceiverStoryTest, QuitFromTheTrayOrSigtermWhileCodexRunsLeavesNothingRunning) {
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  struct Stop {
    std::string way;
    std::function<void()> stop;
  };
  const std::vector<Stop> stops = {
      {"Quit receiver", [&] { quit_from_tray(); }},
      {"SIGTERM", [&] { receiver.signal(SIGTERM); }},
  };
  for (std::size_t n = 1; n <= stops.size(); ++n) {
    SCOPED_TRACE(stops[n - 1].way);
    if (n > 1) {
      receiver = launch();
      ASSERT_TRUE(windows_become(one_shown));
      ASSERT_NO_FATAL_FAILURE(resume_receiving());
    }
    ASSERT_NO_FATAL_FAILURE(start_held_codex_task("q" + std::to_string(n)));
    ASSERT_NO_FATAL_FAILURE(stops[n - 1].stop());
    ASSERT_NO_FATAL_FAILURE(expect_stopped_in_order(receiver));
  }
}

// The settings folder fills up, then turns read-only, while a task waits for
// its approval: the result reaches the service, every failed save shows its
// sentence, nothing is lost, and once the folder is writable again the
// receiver confirms the result and runs the next task.
TEST_F(ReceiverStoryTest, AFullThenReadOnlySettingsFolderWhileATaskRunsLosesNothing) {
  SmallFileSystem settings;
  const int mounted = settings.mount(state_file().parent_path());
  if (mounted == EPERM) GTEST_SKIP() << "mounting a file system needs CAP_SYS_ADMIN";
  ASSERT_EQ(mounted, 0) << std::strerror(mounted);
  ASSERT_NO_FATAL_FAILURE(become_paired_and_ready());
  model.queue("/v1/responses", responses::function_call("call_1", "exec_command", touch_call()));
  model.queue("/v1/responses", responses::message("Made it."));
  story.offer(ServiceStory::task("t5", "codex", workspace_id(), "Make the file."));
  ASSERT_TRUE(window.wait_for_control("Approve once"));
  const std::string before = testing::read_whole_file(state_file());

  ASSERT_TRUE(settings.fill());
  ASSERT_TRUE(press("Approve once"));
  auto report = story.wait_for_final_report("t5", kLimit);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["status"], "completed");
  EXPECT_EQ((*report)["output"], "Made it.");
  ASSERT_TRUE(window_shows("Cannot write receiver settings."));
  EXPECT_EQ(testing::read_whole_file(state_file()), before);

  ASSERT_TRUE(settings.make_read_only());
  ASSERT_TRUE(window_shows("Cannot save receiver settings."));
  EXPECT_EQ(testing::read_whole_file(state_file()), before);

  ASSERT_TRUE(settings.make_writable());
  EXPECT_TRUE(eventually([&] {
    auto stored = storage::load_persisted(state_file());
    return stored && !stored->receipt && !stored->pending_report;
  }));
  ASSERT_TRUE(window_shows("Ready to receive tasks"));
  // Until its confirmation could be saved the result was sent again: the
  // same result each time, under the one claim.
  for (const auto& sent : story.final_reports("t5")) EXPECT_EQ(sent, *report);
  EXPECT_EQ(story.times_claimed("t5"), 1u);
  EXPECT_EQ(testing::read_whole_file(project() / "made.txt"), "ran\n");

  model.queue("/v1/responses", responses::message("Next one done."));
  story.offer(ServiceStory::task("t6", "codex", workspace_id(), "Say done."));
  auto next = story.wait_for_final_report("t6", kLimit);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["status"], "completed");
  EXPECT_TRUE(receiver.running());
  ASSERT_NO_FATAL_FAILURE(quit_from_tray());
  expect_stopped_in_order(receiver);
  // No copy of a cut save is left beside the state and the one receiver's lock.
  auto entries = testing::folder_entries(state_file().parent_path());
  std::erase_if(entries, [](const std::string& name) { return name == "receiver.lock" || name == "receiver.socket"; });
  EXPECT_EQ(entries, std::vector<std::string>{"receiver.json"});
}

}  // namespace
}  // namespace tidewell::e2e
