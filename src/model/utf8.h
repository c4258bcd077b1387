#pragma once
// UTF-8 helpers over byte strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::model {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the character that starts at `pos` of well-formed UTF-8 and moves
// `pos` past it. Returns nothing at the end of the text or on a malformed
// sequence (then `pos` is unchanged).
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos);

// The number of characters (scalar values); nothing when not well-formed.
std::optional<std::size_t> count_chars(std::string_view text);

// A control character: below U+0020, or U+007F to U+009F.
constexpr bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// `bytes` as well-formed UTF-8: each ill-formed sequence (its maximal part
// that could have begun a character) replaced by U+FFFD, as browsers decode.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tidewell::model
