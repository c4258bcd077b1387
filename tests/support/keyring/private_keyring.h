#pragma once
// A keyring of the test's own. On first use this process gets a D-Bus session
// bus of its own, in a temporary folder, which lives until the process ends;
// from then on libsecret in this process talks to that bus. On it, a
// PrivateKeyring runs a gnome-keyring-daemon serving the Secret Service with
// an unlocked login keyring and a fresh home, so the user's own keyring is
// never touched. Destroying it stops and reaps the daemon and removes its
// folder; at exit the bus is stopped and reaped too.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/result.h"
#include "support/process/child_process.h"

namespace tidewell::testing {

// Moves this process onto its private session bus, where no Secret Service
// runs while no PrivateKeyring lives. The failure says why the bus cannot
// run on this machine.
Result<void> use_private_session_bus();

class PrivateKeyring {
 public:
  // Starts the keyring daemon on the private session bus. The failure says
  // why it cannot run on this machine.
  static Result<std::unique_ptr<PrivateKeyring>> start();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  struct Item {
    std::map<std::string, std::string> attributes;
    std::string label;
    std::vector<std::byte> secret;
  };
  // Sends the daemon a signal: SIGSTOP leaves every request to the store
  // unanswered until SIGCONT.
  void signal(int number) const { process_.signal(number); }

  // Every item in the keyring whose attributes include all of `match`.
  Result<std::vector<Item>> items(const std::map<std::string, std::string>& match) const;

 private:
  PrivateKeyring() = default;

  std::string folder_;
  ChildProcess process_;
};

}  // namespace tidewell::testing
