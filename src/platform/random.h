#pragma once
// Bytes from the operating system's random source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tidewell::platform {

// Fills `out` with cryptographically strong random bytes. The system source
// never runs dry; if it cannot be read at all the process ends.
void fill_random(std::span<std::byte> out);

// `N` random bytes (16 make a version-4 UUID with model::uuid_v4).
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes;
  fill_random(std::as_writable_bytes(std::span(bytes)));
  return bytes;
}

}  // namespace tidewell::platform
