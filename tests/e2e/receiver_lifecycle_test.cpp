// Starting and ending the real receiver the ways a person does: hidden at
// sign-in, shown by a second launch, quit from the tray menu or ended by the
// session's SIGTERM.

#include <signal.h>

#include "receiver_desktop.h"

namespace tidewell::e2e {
namespace {

using testing::ChildProcess;

using ReceiverLifecycleTest = ReceiverDesktopTest;

TEST_F(ReceiverLifecycleTest, StartsHiddenInTheBackgroundAndASecondLaunchShowsTheWindow) {
  ChildProcess first = launch_hidden_then_show();
  EXPECT_TRUE(first.running());
  // The first show makes the page and its WebKit processes, and loads it.
  EXPECT_TRUE(window.wait_for_control("Save settings"));
  EXPECT_GT(web_processes(), 0u);
}

TEST_F(ReceiverLifecycleTest, ThePagesControlsArePressedByTheirVisibleNames) {
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  // Codex's card comes first; its box is a real input of the page.
  const std::string name = "Auto-approve agent actions";
  auto codex_box = [&]() -> std::optional<testing::AccessibleElement> {
    for (const auto& element : window.elements()) {
      if (element.role == "check box" && element.name == name) return element;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(window.wait_for_control(name));
  ASSERT_TRUE(codex_box());
  EXPECT_FALSE(codex_box()->checked);
  ASSERT_TRUE(window.press(name).ok());
  EXPECT_TRUE(window.wait_until([&](const std::string&) { return codex_box() && codex_box()->checked; }));
}

TEST_F(ReceiverLifecycleTest, QuitFromTheTrayMenuEndsEverythingWithStatusZero) {
  store_unpaused();
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  ASSERT_TRUE(window.wait_for_control("Create pairing code"));
  ASSERT_FALSE(receiver_processes().empty());
  ASSERT_NO_FATAL_FAILURE(quit_from_tray());
  expect_stopped_in_order(receiver);
}

TEST_F(ReceiverLifecycleTest, SigtermEndsEverythingWithStatusZero) {
  store_unpaused();
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  ASSERT_TRUE(window.wait_for_control("Create pairing code"));
  receiver.signal(SIGTERM);
  expect_stopped_in_order(receiver);
}

}  // namespace
}  // namespace tidewell::e2e
