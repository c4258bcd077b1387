#pragma once
// Random (version 4) and name-based (version 5) UUIDs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::model {

using Uuid = std::array<std::uint8_t, 16>;

// A version-4 UUID from the system's random source.
Uuid new_uuid_v4();

// The version-5 UUID (SHA-1) of `name`'s bytes under `name_space`: the same
// name always gives the same UUID.
Uuid name_based_uuid(const Uuid& name_space, std::string_view name);

// The UUID written as 32 hexadecimal digits of either case in groups of 8,
// 4, 4, 4 and 12 joined by "-", or nothing when `text` is not exactly that.
std::optional<Uuid> parse_uuid(std::string_view text);

// The 36-character lower-case hyphenated form.
std::string uuid_string(const Uuid& uuid);

// A new version-4 UUID in its text form.
inline std::string new_uuid_string() { return uuid_string(new_uuid_v4()); }

}  // namespace tidewell::model
