// The end of a person's session: the hang-up signal of a logout and a
// display that goes away each run the receiver's whole stop.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "receiver_desktop.h"
#include "support/desktop/private_display.h"

namespace tidewell::e2e {
namespace {

using testing::ChildProcess;

class ReceiverSessionEndTest : public ReceiverDesktopTest {
 protected:
  // An X display of this test alone, which the test can take away.
  Result<std::string> start_display() {
    auto started = testing::start_display("1024x768x24");
    if (!started) return started.failure();
    display_server = std::move(started->server);
    return started->name;
  }

  ChildProcess launch_on(const std::string& display) {
    std::vector<std::string> env = environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("DISPLAY="); });
    env.push_back("DISPLAY=" + display);
    auto child = ChildProcess::start({TIDEWELL_RECEIVER}, env, {-1, -1, (temp / "receiver-output").string()});
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? std::move(*child) : ChildProcess();
  }

  ChildProcess display_server;
};

TEST_F(ReceiverSessionEndTest, HangUpAtLogoutRunsTheStop) {
  store_unpaused();
  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  ASSERT_TRUE(window.wait_for_control("Create pairing code"));
  receiver.signal(SIGHUP);
  expect_stopped_in_order(receiver);
}

TEST_F(ReceiverSessionEndTest, ADisplayThatGoesAwayRunsTheStopWithoutIt) {
  auto display = start_display();
  ASSERT_TRUE(display.ok()) << display.error();
  store_unpaused();
  ChildProcess receiver = launch_on(*display);
  // Set up once its tray item registers: the window and the tray exist.
  ASSERT_TRUE(tray->wait_for_item(kLimit));
  display_server.signal(SIGKILL);
  expect_stopped_in_order(receiver);
  if (HasFailure()) std::cerr << testing::read_whole_file(temp / "receiver-output");
}

}  // namespace
}  // namespace tidewell::e2e
