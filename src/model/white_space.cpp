/*
 * Classifies Unicode white space through ICU and trims UTF-8 text by decoding it one character at
 * a time, so any malformed sequence yields nothing.
 */
#include "model/white_space.h"

#include <unicode/uchar.h>

#include "model/utf8.h"

namespace tidewell::model {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::optional<std::string_view> trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    auto c = next_char(text, pos);
    if (!c) return std::nullopt;
    if (is_white_space(*c)) continue;
    // `first` marks where the first non-space character starts and `last` where the latest one
    // ends; for "  ab " that gives 2 and 4, which yields "ab".
    if (first == text.size()) first = start;
    last = pos;
  }
  if (first == text.size()) return std::string_view();
  return text.substr(first, last - first);
}

bool is_blank_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // Every earlier byte was ASCII, so `pos` sits on a character boundary, and the rest is both
    // validated and checked for white space.
    if (byte >= 0x80) {
      auto rest = trim_white_space(text.substr(pos));
      return rest && rest->empty();
    }
    if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
  }
  return true;
}

}  // namespace tidewell::model
