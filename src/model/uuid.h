#pragma once
// Random (version 4) UUIDs.

#include <array>
#include <cstdint>
#include <string>

namespace tidewell::model {

using Uuid = std::array<std::uint8_t, 16>;

// A version-4 UUID from the system's random source.
Uuid new_uuid_v4();

// The 36-character lower-case hyphenated form.
std::string uuid_string(const Uuid& uuid);

// A new version-4 UUID in its text form.
inline std::string new_uuid_string() { return uuid_string(new_uuid_v4()); }

}  // namespace tidewell::model
