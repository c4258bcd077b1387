#pragma once
// Unicode white space (the White_Space property) and trimming by it.

#include <optional>
#include <string_view>

namespace tidewell::model {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// `text` without leading and trailing white space; nothing when it is not
// well-formed UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text);

// True when `text` is well-formed UTF-8 holding nothing but white space (or
// nothing at all). Answers at the first ASCII character that is no white
// space, without looking further.
bool is_blank_text(std::string_view text);

}  // namespace tidewell::model
