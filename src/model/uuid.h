#pragma once
// Random (version 4) UUIDs, made from random bytes the caller draws.

#include <array>
#include <cstdint>
#include <string>

namespace tidewell::model {

using Uuid = std::array<std::uint8_t, 16>;

// The version-4 UUID made of 16 random bytes: the version and variant bits
// set, the other 122 bits kept.
Uuid uuid_v4(Uuid random_bytes);

// The 36-character lower-case hyphenated form.
std::string uuid_string(const Uuid& uuid);

}  // namespace tidewell::model
