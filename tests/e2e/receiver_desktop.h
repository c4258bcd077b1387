#pragma once
// The receiver program as a person runs it, on a desktop of the test's own:
// an Xvfb display, a private session bus with gnome-keyring, the
// accessibility bus and a tray host stand-in; a fresh HOME and XDG folders;
// PATH holding the pinned Codex install, CODEX_HOME naming the fake model
// with a key stored by `codex login`; SSL_CERT_FILE naming the loopback
// test service's CA. The program is the one a person runs: nothing in it
// knows about the test.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/persisted.h"
#include "support/accessibility/accessible_program.h"
#include "support/desktop/tray_host.h"
#include "support/desktop/x_windows.h"
#include "support/fake_model/fake_model.h"
#include "support/keyring/private_keyring.h"
#include "support/process/child_process.h"
#include "support/test_service/test_service.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::e2e {

using namespace std::chrono_literals;

// Generous bounds for real processes; a passing test never waits them out.
inline constexpr auto kLimit = std::chrono::milliseconds(60s);

// A process as /proc shows it.
struct SeenProcess {
  pid_t pid = 0;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

class ReceiverDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The receiver's environment, as a person's session would hand it over.
  std::vector<std::string> environment() const;
  testing::ChildProcess launch(std::vector<std::string> arguments = {});
  std::string output(int launch) const;

  // Every process running with the receiver's HOME: the receiver, its page's
  // helpers, keepers and agents, and what the agents started.
  std::vector<SeenProcess> receiver_processes() const;
  // How many of them are WebKit's own (the page's and the network's).
  std::size_t web_processes() const;
  // True once no such process runs; false when `limit` passes first.
  bool no_receiver_process_within(std::chrono::milliseconds limit = kLimit) const;

  // Presses "Quit receiver" in the tray menu of the receiver running now
  // (the newest tray item whose owner is still on the bus).
  void quit_from_tray();
  // Waits for `receiver` to end and checks that it ended the way a stop
  // does: exit status 0, receiving saved paused, and nothing it started
  // still running.
  void expect_stopped_in_order(testing::ChildProcess& receiver);

  // Started with --background, the receiver shows no window and starts no
  // WebKit process until a second launch, which ends with status 0 and
  // shows it; answers the first.
  testing::ChildProcess launch_hidden_then_show();

  std::vector<testing::XWindowInfo> windows() const;
  bool windows_become(const std::function<bool(const std::vector<testing::XWindowInfo>&)>& done) const;
  static bool one_shown(const std::vector<testing::XWindowInfo>& w);
  static bool none_shown(const std::vector<testing::XWindowInfo>& w);

  std::filesystem::path home() const { return temp / "home"; }
  std::filesystem::path state_file() const { return home() / ".config/com.tidewell.receiver/receiver.json"; }
  std::optional<model::Persisted> stored_state() const;
  // A receiver that was receiving when it last stopped.
  void store_unpaused();

  // Why Codex cannot run here, or empty when it is installed and signed in.
  std::string codex_problem;

  testing::TempFolder temp;
  testing::TestService service;
  testing::FakeModelService model;
  std::unique_ptr<testing::PrivateKeyring> keyring;
  std::unique_ptr<testing::TrayHost> tray;
  testing::AccessibleProgram window{"tidewell-receiver"};

 private:
  void sign_in_codex();

  int launches_ = 0;
};

}  // namespace tidewell::e2e
