#pragma once
// The user's credential store: generic credentials, each found by its target
// name, each holding one secret.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace tidewell::platform {

// Overwrites `bytes` with zeros in a way the compiler may not drop.
inline void wipe(std::span<std::byte> bytes) {
  volatile std::byte* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = std::byte{0};
}

inline void wipe(std::string& text) {
  wipe(std::as_writable_bytes(std::span<char>(text.data(), text.size())));
}

// The bytes of a secret. Their size is fixed when made, so the buffer is never
// moved behind our back, and it is wiped when released. Not copyable.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : data_(size) {}
  explicit SecretBytes(std::span<const std::byte> bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      platform::wipe(bytes());
      data_ = std::move(other.data_);
    }
    return *this;
  }
  ~SecretBytes() { platform::wipe(bytes()); }

  std::size_t size() const { return data_.size(); }
  std::span<const std::byte> bytes() const { return data_; }
  std::span<std::byte> bytes() { return data_; }

 private:
  std::vector<std::byte> data_;
};

// What a stored credential carries besides its secret. The target name alone
// identifies it; service and account are the searchable attributes the
// store keeps with it, and the comment names who stored it.
struct CredentialEntry {
  std::string target;
  std::string service;
  std::string account;
  std::string comment;
};

enum class CredentialError {
  not_found,  // no credential has that target name
  failed,     // the store could not be reached, opened or changed
  no_answer,  // the store took the request but gave no answer in time
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the credential with this target name.
  virtual Result<SecretBytes, CredentialError> read(std::string_view target) = 0;

  // Stores the credential, replacing the one with the same target name:
  // there is never more than one. Never answers not_found.
  virtual Result<void, CredentialError> write(const CredentialEntry& entry,
                                              std::span<const std::byte> secret) = 0;

  // Deletes the credential with this target name; not_found when there is none.
  virtual Result<void, CredentialError> remove(std::string_view target) = 0;
};

// The user's own credential store (on Linux, the session's Secret Service).
// One per process; calls may come from any thread.
CredentialStore& system_credential_store();

}  // namespace tidewell::platform
