/*
 * Builds, parses and prints 16-byte UUIDs. Version-4 UUIDs come from caller-supplied bytes and
 * version-5 UUIDs from SHA-1. Both overwrite the same two bytes to set the version and variant
 * bits, and the text form uses the same hyphen layout in both directions.
 */
#include "model/uuid.h"

#include <openssl/sha.h>

#include <algorithm>

namespace tidewell::model {
namespace {

// 0-15 for a hexadecimal digit of either case, else -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid uuid_v4(Uuid u) {
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

Uuid name_based_uuid(const Uuid& name_space, std::string_view name) {
  // The digest input is the 16 namespace bytes followed directly by the name's bytes, with no
  // separator.
  std::string input(reinterpret_cast<const char*>(name_space.data()), name_space.size());
  input += name;
  unsigned char digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  Uuid u;
  // SHA-1 gives 20 bytes, and only the first 16 are kept.
  std::copy_n(digest, u.size(), u.begin());
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);  // version 5
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // These are the hyphen offsets of the 8-4-4-4-12 layout.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i++] != '-') return std::nullopt;
      continue;
    }
    int high = hex_value(text[i]);
    // Reading `i + 1` stays in range: the length is exactly 36 and hex pairs start only between
    // hyphens, so the last pair starts at 34.
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    u[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return u;
}

std::string uuid_string(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give 36 characters in the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 0x0F];
  }
  return out;
}

}  // namespace tidewell::model
