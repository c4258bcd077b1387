#pragma once
// Lossy decoding of an agent's standard error.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::agents {

// `bytes` as UTF-8, each invalid sequence (its maximal part that could have
// begun a character) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace tidewell::agents
