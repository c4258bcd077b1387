#pragma once
// Bytes from the operating system's random source.

#include <cstddef>
#include <span>

namespace tidewell::platform {

// Fills `out` with cryptographically strong random bytes. The system source
// never runs dry; if it cannot be read at all the process ends.
void fill_random(std::span<std::byte> out);

}  // namespace tidewell::platform
