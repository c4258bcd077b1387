#pragma once
// The credential store on Linux: the Secret Service (gnome-keyring, KWallet,
// ...) of the user's D-Bus session, through libsecret. Each credential is one
// item in the default collection whose attributes are its target name,
// service and account, and whose label is its comment. There is no fallback:
// without a Secret Service every call fails.

#include "platform/credential_store.h"

namespace tidewell::platform {

class SecretCredentialStore final : public CredentialStore {
 public:
  Result<SecretBytes, CredentialError> read(std::string_view target) override;
  Result<void, CredentialError> write(const CredentialEntry& entry,
                                      std::span<const std::byte> secret) override;
  Result<void, CredentialError> remove(std::string_view target) override;
};

}  // namespace tidewell::platform
