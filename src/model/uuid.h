#pragma once
// Random (version 4) UUIDs, made from random bytes the caller draws, and
// name-based (version 5) ones.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::model {

using Uuid = std::array<std::uint8_t, 16>;

// The version-4 UUID made of 16 random bytes: the version and variant bits
// set, the other 122 bits kept.
Uuid uuid_v4(Uuid random_bytes);

// The version-5 UUID (SHA-1) of `name`'s bytes under `name_space`: the same
// name always gives the same UUID.
Uuid name_based_uuid(const Uuid& name_space, std::string_view name);

// The UUID written as 32 hexadecimal digits of either case in groups of 8,
// 4, 4, 4 and 12 joined by "-", or nothing when `text` is not exactly that.
std::optional<Uuid> parse_uuid(std::string_view text);

// The 36-character lower-case hyphenated form.
std::string uuid_string(const Uuid& uuid);

}  // namespace tidewell::model
