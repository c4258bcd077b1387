#pragma once
// The pairing token in the user's credential store: one generic credential per
// pairing, named by the pairing's credential id. The token is kept nowhere
// else on the computer.

#include <string>
#include <string_view>

#include "kit/result.h"
#include "platform/credential_store.h"

namespace tidewell::storage {

// The service every pairing credential is stored under.
inline constexpr std::string_view kCredentialService = "com.tidewell.receiver";

// What opening the saved token answers when the store does not answer: its
// time-out, or the start's own limit on the wait.
inline constexpr std::string_view kCredentialNoAnswer =
    "Cannot open the saved receiver credential. Unlock this computer, review any system credential prompt, "
    "then restart the receiver.";

// The token stored for `account` (a pairing's credential id). A store that
// does not answer gives kCredentialNoAnswer.
Result<std::string> load_pairing_credential(platform::CredentialStore& store,
                                            std::string_view account);

// Stores `token` for `account`, replacing what was stored for it before.
Result<void> save_pairing_credential(platform::CredentialStore& store, std::string_view account,
                                     std::string_view token);

// Deletes what is stored for `account`; nothing stored is no failure.
Result<void> remove_pairing_credential(platform::CredentialStore& store,
                                       std::string_view account);

}  // namespace tidewell::storage
