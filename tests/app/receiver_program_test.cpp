// The receiver program on a desktop of the test's own: an Xvfb display, a
// private session bus and, where a test needs one, a tray host stand-in.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "storage/state_file.h"
#include "support/process/child_process.h"
#include "support/desktop/private_display.h"
#include "support/desktop/tray_host.h"
#include "support/desktop/x_windows.h"
#include "temp_folder.h"

namespace tidewell::app {
namespace {

using namespace std::chrono_literals;
using tidewell::testing::ChildProcess;
using tidewell::testing::XWindowInfo;

// Generous bounds for real processes; a passing test never waits them out.
constexpr auto kLimit = 60s;
// The exact output expected from a launch that stops on a damaged state file, including the final
// newline.
constexpr const char* kDamaged = "Receiver settings are damaged. Restore them before receiving tasks.\n";

class ReceiverProgramTest : public ::testing::Test {
 protected:
  // Once per suite, the process switches to the private display and session bus that every
  // launched receiver inherits.
  static void SetUpTestSuite() {
    auto desktop = tidewell::testing::use_private_desktop();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
  }

  // Each test gives its receivers their own home folder and a run folder open only to its owner.
  ReceiverProgramTest() {
    std::filesystem::create_directories(temp / "home");
    std::filesystem::create_directories(temp / "run");
    ::chmod((temp / "run").c_str(), 0700);
  }

  // Only when the test failed is each launch's output printed, numbered as it was launched.
  void TearDown() override {
    if (!HasFailure()) return;
    for (int i = 0; i < launches_; ++i) std::cerr << "launch " << i << " wrote: " << output(i) << "\n";
  }

  std::vector<std::string> environment() const {
    return tidewell::testing::own_home_environment(temp / "home", temp / "run");
  }

  // The program path becomes argument zero. Each launch writes to its own numbered output file. A
  // failed start records a failure and yields an empty ChildProcess.
  ChildProcess launch(std::vector<std::string> arguments = {}, const std::string& program = TIDEWELL_RECEIVER) {
    arguments.insert(arguments.begin(), program);
    auto child = ChildProcess::start(arguments, environment(), {-1, -1, output_file(launches_++)});
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? std::move(*child) : ChildProcess();
  }

  std::string output_file(int launch) const { return (temp / ("output-" + std::to_string(launch))).string(); }
  std::string output(int launch) const { return tidewell::testing::read_whole_file(output_file(launch)); }

  std::vector<XWindowInfo> windows() const { return tidewell::testing::x_windows_of("tidewell-receiver"); }

  // Waits (in real time, boundedly) until `done` holds for the receiver's windows.
  bool windows_become(const std::function<bool(const std::vector<XWindowInfo>&)>& done) const {
    // Polls every 10ms for at most kLimit.
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(windows())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The first receiver holds its place once its socket is there.
  bool listening() const {
    // The socket in the receiver's configuration folder is taken as the sign that the first
    // receiver is listening.
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(temp / "home/.config/com.tidewell.receiver/receiver.socket")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Exactly one window, and mapped. none_shown also holds for an empty list.
  static bool one_shown(const std::vector<XWindowInfo>& w) { return w.size() == 1 && w[0].mapped; }
  static bool none_shown(const std::vector<XWindowInfo>& w) {
    for (const auto& window : w) {
      if (window.mapped) return false;
    }
    return true;
  }

  std::filesystem::path state_file() const { return temp / "home/.config/com.tidewell.receiver/receiver.json"; }

  // A receiver that was receiving when it last stopped.
  void store_unpaused() {
    // Stores a state with paused false, so a test can see the receiver store paused true as it
    // stops.
    std::filesystem::create_directories(state_file().parent_path());
    model::Persisted state = model::default_persisted();
    state.config.paused = false;
    ASSERT_TRUE(storage::save_persisted(state_file(), state).ok());
  }

  std::unique_ptr<tidewell::testing::TrayHost> tray_host() {
    // The tray host joins the session bus named in this process's environment, which launched
    // receivers share.
    auto host = tidewell::testing::TrayHost::start(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    EXPECT_TRUE(host.ok()) << host.error();
    return host.ok() ? std::move(*host) : nullptr;
  }

  // Answers nullopt when the child has not ended within the limit.
  static std::optional<int> exit_code_within(ChildProcess& child, std::chrono::milliseconds limit = kLimit) {
    auto status = child.wait(limit);
    if (!status) return std::nullopt;
    return tidewell::testing::exit_code(*status);
  }

  // A copy of the receiver program in a folder of the test's own, with what
  // interrupted updates left beside it and files that are not its own.
  std::string program_among_leftovers() {
    const auto folder = temp / "app";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TIDEWELL_RECEIVER, folder / "tidewell-receiver");
    // Names starting .tidewell-receiver.tmp count as update leftovers; .tmpAb12Cd and notes must
    // be left alone.
    for (const char* name : {".tidewell-receiver.tmpAb12Cd", ".tidewell-receiver.tmpXy34Zw", ".tmpAb12Cd", "notes"}) {
      tidewell::testing::write_whole_file(folder / name, "");
    }
    return (folder / "tidewell-receiver").string();
  }

  std::vector<std::string> beside_program() const { return tidewell::testing::folder_entries(temp / "app"); }

  tidewell::testing::TempFolder temp;
  int launches_ = 0;
};

// The first window has its title, default size and minimum size with no maximum, and starting
// alone writes no state file.
TEST_F(ReceiverProgramTest, ShowsOneWindowOfItsSizeAndWritesNoStateWhileStarting) {
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  XWindowInfo window = windows()[0];
  EXPECT_EQ(window.title, "Tidewell Receiver");
  EXPECT_EQ(window.width, 640);
  EXPECT_EQ(window.height, 780);
  EXPECT_EQ(window.min_width, 480);
  EXPECT_EQ(window.min_height, 560);
  EXPECT_FALSE(window.max_size);
  EXPECT_TRUE(receiver.running());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(ReceiverProgramTest, OnlyTheExactBackgroundArgumentStartsHidden) {
  auto host = tray_host();
  ASSERT_TRUE(host);
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  // --background counts wherever it stands among the arguments, but only spelled exactly; a change
  // of case or an appended value shows the window.
  const Case cases[] = {
      {{"--background"}, true},
      {{"one", "--background", "two"}, true},
      {{"--Background"}, false},
      {{"--background=1"}, false},
  };
  std::size_t launched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ChildProcess receiver = launch(c.arguments);
    // Set up once its tray item registers; a shown window was mapped before.
    ASSERT_TRUE(host->wait_for_item(kLimit, ++launched));
    if (c.hidden) {
      EXPECT_TRUE(none_shown(windows()));
    } else {
      EXPECT_TRUE(windows_become(one_shown));
    }
    receiver.stop();
  }
}

// The damaged file makes the start end with code 1 and exactly kDamaged, and it is neither
// rewritten nor repaired.
TEST_F(ReceiverProgramTest, ADamagedStateFileEndsTheStartWithItsSentenceBeforeAnyWindow) {
  std::filesystem::create_directories(state_file().parent_path());
  tidewell::testing::write_whole_file(state_file(), "{");
  ChildProcess receiver = launch();
  EXPECT_EQ(exit_code_within(receiver), 1);
  EXPECT_EQ(output(0), kDamaged);
  EXPECT_EQ(tidewell::testing::read_whole_file(state_file()), "{");
  EXPECT_TRUE(windows().empty());
}

// The leftovers are gone even though the start ended on the damaged state file, so their removal
// comes before the state file is read.
TEST_F(ReceiverProgramTest, AStartRemovesWhatInterruptedUpdatesLeftBesideTheProgram) {
  const std::string program = program_among_leftovers();
  // Ended by its damaged state file, right after the start's first steps.
  std::filesystem::create_directories(state_file().parent_path());
  tidewell::testing::write_whole_file(state_file(), "{");
  ChildProcess receiver = launch({}, program);
  EXPECT_EQ(exit_code_within(receiver), 1);
  EXPECT_EQ(beside_program(), (std::vector<std::string>{".tmpAb12Cd", "notes", "tidewell-receiver"}));
}

TEST_F(ReceiverProgramTest, ASecondLaunchShowsTheFirstsHiddenWindowAndEnds) {
  ChildProcess first = launch({"--background"});
  ASSERT_TRUE(listening());
  // The running receiver may be installing an update: a later launch leaves
  // its files alone.
  const std::string program = program_among_leftovers();
  const auto before = beside_program();
  // The second launch asks the first to show its window and ends with 0, and the first keeps
  // running.
  ChildProcess second = launch({}, program);
  EXPECT_EQ(exit_code_within(second), 0);
  EXPECT_TRUE(windows_become(one_shown));
  EXPECT_TRUE(first.running());
  EXPECT_EQ(beside_program(), before);
}

// Of five launches at once, four end with 0 after handing over, and one runs on with a single
// shown window.
TEST_F(ReceiverProgramTest, FiveLaunchesAtOnceLeaveOneReceiver) {
  std::vector<ChildProcess> receivers;
  for (int i = 0; i < 5; ++i) receivers.push_back(launch({"--background"}));
  int ended = 0;
  int running = 0;
  for (auto& receiver : receivers) {
    // Each launch ends once answered, or runs on as the one receiver.
    auto status = receiver.wait(20s);
    if (status) {
      EXPECT_EQ(tidewell::testing::exit_code(*status), 0);
      ++ended;
    } else {
      ++running;
    }
  }
  EXPECT_EQ(ended, 4);
  EXPECT_EQ(running, 1);
  EXPECT_TRUE(windows_become(one_shown));
}

// Once the first is killed and its window is gone, a new launch becomes the receiver.
TEST_F(ReceiverProgramTest, AfterTheFirstIsKilledTheNextLaunchBecomesTheReceiver) {
  ChildProcess first = launch();
  ASSERT_TRUE(windows_become(one_shown));
  first.signal(SIGKILL);
  ASSERT_TRUE(first.wait(kLimit));
  ASSERT_TRUE(windows_become([](const auto& w) { return w.empty(); }));
  ChildProcess next = launch();
  EXPECT_TRUE(windows_become(one_shown));
  EXPECT_TRUE(next.running());
}

// With the first stopped, the second gives up after at least five seconds with code 1 and says the
// first did not answer; SIGCONT lets the first run again.
TEST_F(ReceiverProgramTest, ALaunchBesideAStoppedReceiverEndsWithOneAfterItsBound) {
  ChildProcess first = launch();
  ASSERT_TRUE(windows_become(one_shown));
  first.signal(SIGSTOP);
  auto started = std::chrono::steady_clock::now();
  ChildProcess second = launch();
  EXPECT_EQ(exit_code_within(second), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(output(1).find("did not answer"), std::string::npos);
  first.signal(SIGCONT);
  EXPECT_TRUE(first.running());
}

// The tray item has its title, its id and two enabled entries. Closing the window only hides it
// and the item stays alive. Open shows the window, and Quit ends with 0 after storing paused true.
TEST_F(ReceiverProgramTest, TheTrayItemOutlivesAClosedWindowAndItsMenuShowsTheWindowAndQuits) {
  auto host = tray_host();
  ASSERT_TRUE(host);
  store_unpaused();
  ChildProcess receiver = launch();
  auto item = host->wait_for_item(kLimit);
  ASSERT_TRUE(item);
  EXPECT_EQ(host->item_property(*item, "Title"), "Tidewell Receiver");
  EXPECT_EQ(host->item_property(*item, "Id"), "com.brenvik.tidewell.reciever");
  auto menu = host->menu(*item);
  ASSERT_TRUE(menu.ok()) << menu.error();
  ASSERT_EQ(menu->size(), 2u);
  EXPECT_EQ((*menu)[0].label, "Open Tidewell Receiver");
  EXPECT_EQ((*menu)[1].label, "Quit receiver");
  EXPECT_TRUE((*menu)[0].enabled && (*menu)[1].enabled);

  ASSERT_TRUE(windows_become(one_shown));
  ASSERT_TRUE(tidewell::testing::x_request_close(windows()[0].id));
  ASSERT_TRUE(windows_become(none_shown));
  EXPECT_TRUE(receiver.running());
  EXPECT_TRUE(host->alive(*item));

  ASSERT_TRUE(host->click(*item, (*menu)[0].id).ok());
  EXPECT_TRUE(windows_become(one_shown));

  ASSERT_TRUE(host->click(*item, (*menu)[1].id).ok());
  EXPECT_EQ(exit_code_within(receiver), 0);
  auto stored = storage::load_persisted(state_file());
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored->config.paused);
}

// SIGTERM to an idle receiver ends it with 0, and it stores paused true as it stops.
TEST_F(ReceiverProgramTest, TerminationOfTheIdleReceiverStopsItInOrder) {
  store_unpaused();
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  receiver.signal(SIGTERM);
  EXPECT_EQ(exit_code_within(receiver), 0);
  auto stored = storage::load_persisted(state_file());
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored->config.paused);
}

}  // namespace
}  // namespace tidewell::app
