#pragma once
// Text rules of the agent stream: lossy decoding of standard error and cuts
// at character boundaries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::agents {

// `bytes` as UTF-8, each invalid sequence (its maximal part that could have
// begun a character) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a character: bytes are dropped while the first byte left out is a
// continuation byte (0x80 to 0xBF).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace tidewell::agents
