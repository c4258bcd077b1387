#pragma once
// A credential store in memory that behaves like the real one: one entry per
// target name, writing replaces, a missing entry is not_found. It can be told
// to fail every call, as a locked, unreachable or hung store does, and
// counts the calls that reach it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace tidewell::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  struct Stored {
    platform::CredentialEntry entry;
    std::vector<std::byte> secret;
  };

  Result<platform::SecretBytes, platform::CredentialError> read(std::string_view target) override;
  Result<void, platform::CredentialError> write(const platform::CredentialEntry& entry,
                                                std::span<const std::byte> secret) override;
  Result<void, platform::CredentialError> remove(std::string_view target) override;

  // Every later call fails with `failed` and changes nothing.
  void fail_every_call() { failing_ = platform::CredentialError::failed; }
  // Every later call fails with `no_answer`, as from a store that hangs.
  void stop_answering() { failing_ = platform::CredentialError::no_answer; }
  // How many calls reached the store.
  int calls() const { return calls_; }
  // What is stored, in target name order.
  std::vector<Stored> entries() const;

 private:
  std::map<std::string, Stored, std::less<>> entries_;
  std::optional<platform::CredentialError> failing_;
  int calls_ = 0;
};

}  // namespace tidewell::testing
