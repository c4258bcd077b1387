#include "storage/pairing_credential.h"

#include <cstdint>
#include <optional>

#include "model/utf8.h"

namespace tidewell::storage {
namespace {

using platform::CredentialEntry;
using platform::CredentialError;
using platform::SecretBytes;

// Limits of the credential store, checked before the store is called.
constexpr std::size_t kMaxAccountBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxCommentBytes = 256;
constexpr std::size_t kMaxSecretBytes = 2560;

constexpr std::string_view kComment = "Pairing token stored by Tidewell Receiver";
static_assert(kComment.size() <= kMaxCommentBytes);

constexpr const char* kCannotOpen = "Cannot open the system credential store.";
constexpr const char* kUnavailable =
    "Pairing credential is unavailable. Unlock the system credential store or pair again.";
constexpr const char* kCannotSave =
    "Cannot save the pairing credential in the system credential store.";
constexpr const char* kCannotRemove =
    "Cannot remove the pairing credential from the system credential store.";

// The entry for `account`: its target name is the account, a full stop and
// the service. The store names entries by text, so the account must be
// well-formed UTF-8 without a NUL (one would cut the name short and reach
// another entry).
Result<CredentialEntry> describe(std::string_view account) {
  if (account.size() > kMaxAccountBytes || !model::is_valid_utf8(account) ||
      account.find('\0') != std::string_view::npos) {
    return fail(kCannotOpen);
  }
  CredentialEntry entry;
  entry.target.append(account).append(".").append(kCredentialService);
  if (entry.target.empty() || entry.target.size() > kMaxTargetBytes) return fail(kCannotOpen);
  entry.service = kCredentialService;
  entry.account = account;
  entry.comment = kComment;
  return entry;
}

void put_unit(std::span<std::byte> out, std::size_t& at, std::uint16_t unit) {
  out[at++] = static_cast<std::byte>(unit & 0xFF);
  out[at++] = static_cast<std::byte>(unit >> 8);
}

// The token as UTF-16 little-endian without a terminating zero; nothing when
// the token is not UTF-8 or its encoded form is over the store's limit.
std::optional<SecretBytes> encode(std::string_view token) {
  if (!model::is_valid_utf8(token)) return std::nullopt;
  std::size_t units = 0;
  std::size_t pos = 0;
  while (auto c = model::next_char(token, pos)) units += *c > 0xFFFF ? 2 : 1;
  if (units * 2 > kMaxSecretBytes) return std::nullopt;

  SecretBytes secret(units * 2);
  std::size_t at = 0;
  pos = 0;
  while (auto c = model::next_char(token, pos)) {
    if (*c > 0xFFFF) {
      char32_t rest = *c - 0x10000;
      put_unit(secret.bytes(), at, static_cast<std::uint16_t>(0xD800 + (rest >> 10)));
      put_unit(secret.bytes(), at, static_cast<std::uint16_t>(0xDC00 + (rest & 0x3FF)));
    } else {
      put_unit(secret.bytes(), at, static_cast<std::uint16_t>(*c));
    }
  }
  return secret;
}

// The text of a UTF-16 little-endian secret; nothing for an odd number of
// bytes or a surrogate without its partner.
std::optional<std::string> decode(std::span<const std::byte> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit_at = [&](std::size_t i) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[i]) |
                                      std::to_integer<unsigned>(bytes[i + 1]) << 8);
  };
  std::string text;
  // At most three UTF-8 bytes per unit, so the buffer never moves and leaves
  // no stray copy of the token behind.
  text.reserve(bytes.size() / 2 * 3);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit_at(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 2 < bytes.size()) {
      char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      platform::wipe(text);
      return std::nullopt;
    }
    model::append_utf8(text, c);
  }
  return text;
}

}  // namespace

Result<std::string> load_pairing_credential(platform::CredentialStore& store,
                                            std::string_view account) {
  auto entry = describe(account);
  if (!entry.ok()) return entry.failure();
  auto secret = store.read(entry->target);
  if (!secret.ok()) {
    if (secret.error() == CredentialError::no_answer) return fail(std::string(kCredentialNoAnswer));
    return fail(kUnavailable);
  }
  auto token = decode(secret->bytes());
  if (!token) return fail(kUnavailable);
  return std::move(*token);
}

Result<void> save_pairing_credential(platform::CredentialStore& store, std::string_view account,
                                     std::string_view token) {
  auto entry = describe(account);
  if (!entry.ok()) return entry.failure();
  auto secret = encode(token);
  if (!secret) return fail(kCannotSave);
  if (!store.write(*entry, secret->bytes()).ok()) return fail(kCannotSave);
  return {};
}

Result<void> remove_pairing_credential(platform::CredentialStore& store,
                                       std::string_view account) {
  auto entry = describe(account);
  if (!entry.ok()) return entry.failure();
  auto removed = store.remove(entry->target);
  if (!removed.ok() && removed.error() != CredentialError::not_found) return fail(kCannotRemove);
  return {};
}

}  // namespace tidewell::storage
