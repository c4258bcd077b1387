/*
 * Reads and writes UTF-8. next_char decodes one code point strictly, and is_valid_utf8 and
 * count_chars walk text with it. decode_utf8_lossy keeps valid characters and writes U+FFFD for
 * each invalid stretch, whose length invalid_length measures. append_utf8 encodes one code point.
 */
#include "model/utf8.h"

#include <cstring>

namespace tidewell::model {

std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length;
  char32_t c;
  char32_t min;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    // A continuation byte or 0xF8 to 0xFF cannot start a character.
    return std::nullopt;
  }
  // A truncated sequence fails; pos moves only on success, so a failure leaves it at the bad byte.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, code points past U+10FFFF, and surrogates; C0 80 decodes to 0, below
  // min 0x80, and fails.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // Eight ASCII bytes at a time: agents' messages are mostly ASCII.
    if (size - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + pos, 8);
      // Tests every byte's high bit at once; memcpy avoids an unaligned read.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(data[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_char(text, pos)) return false;
  }
  return true;
}

// Counts code points, not bytes; malformed text gives nullopt.
std::optional<std::size_t> count_chars(std::string_view text) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    if (!next_char(text, pos)) return std::nullopt;
    ++count;
  }
  return count;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of bytes at `pos` that form the start of a character but not a
// whole one (at least 1), following the maximal-subpart practice.
std::size_t invalid_length(std::string_view bytes, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(pos);
  std::size_t length;
  // After E0 the second byte must be A0 to BF, so E0 80 takes one byte and each byte gets its own
  // U+FFFD. E2 82 at the end of the text takes two bytes and gets one.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && pos + taken < bytes.size()) {
    unsigned char next = byte(pos + taken);
    bool fits = taken == 1 ? next >= low && next <= high : is_continuation(next);
    if (!fits) break;
    ++taken;
  }
  return taken;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input is returned as a copy without the byte loop.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t next = pos;
    if (auto c = next_char(bytes, next)) {
      text.append(bytes.substr(pos, next - pos));
      pos = next;
    } else {
      append_utf8(text, 0xFFFD);
      pos += invalid_length(bytes, pos);
    }
  }
  return text;
}

}  // namespace tidewell::model
