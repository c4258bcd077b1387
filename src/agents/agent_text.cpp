#include "agents/agent_text.h"

#include "model/utf8.h"

namespace tidewell::agents {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of bytes at `pos` that form the start of a character but not a
// whole one (at least 1), following the maximal-subpart practice.
std::size_t invalid_length(std::string_view bytes, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(pos);
  std::size_t length;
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

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t next = pos;
    if (auto c = model::next_char(bytes, next)) {
      text.append(bytes.substr(pos, next - pos));
      pos = next;
    } else {
      model::append_utf8(text, 0xFFFD);
      pos += invalid_length(bytes, pos);
    }
  }
  return text;
}

}  // namespace tidewell::agents
