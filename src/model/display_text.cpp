#include "model/display_text.h"

#include <algorithm>
#include <array>

#include "model/utf8.h"
#include "model/white_space.h"

namespace tidewell::model {
namespace {

// Stands for a byte outside any well-formed sequence; no character class
// below contains it.
constexpr char32_t kStrayByte = 0x110000;

// Reads the character at `pos` (or one stray byte) and moves past it.
char32_t read_char(std::string_view text, std::size_t& pos) {
  if (auto c = next_char(text, pos)) return *c;
  ++pos;
  return kStrayByte;
}

struct CharRange {
  char32_t first;
  char32_t last;
};

// Sorted and disjoint. The window's page marks the same characters where a
// person acts on a text; a test holds the two lists together.
constexpr std::array<CharRange, 25> kDisguisingChars = {{
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
}};

bool is_hidden_char(char32_t c) { return is_control_char(c) || is_disguising_char(c); }

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The position after the whitespace that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(read_char(text, next))) break;
    pos = next;
  }
  return pos;
}

// The length of `text` without its trailing whitespace.
std::size_t length_without_trailing_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(read_char(text, pos))) end = pos;
  }
  return end;
}

constexpr std::string_view kProductTitle = "Tidewell";
constexpr std::string_view kMiddleDot = "\u00B7";
constexpr std::string_view kTitlePrefix = "Tidewell \u00B7 ";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kUntitled = "Task";

bool starts_with_product_title(std::string_view text) {
  if (text.size() < kProductTitle.size()) return false;
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::equal(kProductTitle.begin(), kProductTitle.end(), text.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// Removes leading "Tidewell ·" prefixes, as earlier display titles carry them.
std::string_view strip_product_prefixes(std::string_view line) {
  while (starts_with_product_title(line)) {
    std::size_t dot = skip_white_space(line, kProductTitle.size());
    if (line.substr(dot, kMiddleDot.size()) != kMiddleDot) break;
    line.remove_prefix(skip_white_space(line, dot + kMiddleDot.size()));
  }
  return line;
}

// One prompt line cleaned, its words joined by single spaces, without the
// product prefix; empty when nothing is left to show.
std::string title_line(std::string_view line) {
  std::string clean;
  sanitize_display_text(line, clean);
  std::string joined;
  for (std::string_view word : split_words(clean)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return std::string(strip_product_prefixes(joined));
}

// The first prompt line with something to show, or empty.
std::string first_title_line(std::string_view prompt) {
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < prompt.size();) {
    std::size_t at = pos;
    if (!is_line_break(read_char(prompt, pos))) continue;
    std::string line = title_line(prompt.substr(start, at - start));
    if (!line.empty()) return line;
    start = pos;
  }
  return title_line(prompt.substr(start));
}

// The length in bytes of the first `n` characters of `text`, or of all of it.
std::size_t char_prefix_length(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) read_char(text, pos);
  return pos;
}

bool is_continuation_byte(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

bool is_disguising_char(char32_t c) {
  auto it = std::lower_bound(kDisguisingChars.begin(), kDisguisingChars.end(), c,
                             [](const CharRange& r, char32_t v) { return r.last < v; });
  return it != kDisguisingChars.end() && it->first <= c;
}

void sanitize_display_text(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (is_hidden_char(read_char(text, pos))) {
      out += ' ';
    } else {
      out.append(text, at, pos - at);
    }
  }
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    bool space = is_white_space(read_char(text, pos));
    if (space && in_word) words.push_back(text.substr(word_start, at - word_start));
    if (!space && !in_word) word_start = at;
    in_word = !space;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string take_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, char_prefix_length(text, n)));
}

std::string take_printable_chars(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t pos = 0; taken < n && pos < text.size();) {
    std::size_t at = pos;
    if (is_control_char(read_char(text, pos))) continue;
    out.append(text, at, pos - at);
    ++taken;
  }
  return out;
}

std::string task_display_title(const Task& task) {
  if (!task.title.empty()) return task.title;
  std::string line = first_title_line(task.prompt);
  std::string title(kTitlePrefix);
  title += line.empty() ? kUntitled : std::string_view(line);
  if (char_prefix_length(title, kDisplayTitleMaxChars) == title.size()) return title;
  title.resize(char_prefix_length(title, kDisplayTitleMaxChars - 1));
  title.resize(length_without_trailing_space(title));
  title += kEllipsis;
  return title;
}

std::string clip_task_text(std::string text) {
  std::size_t n = std::min(text.size(), kTaskTextMaxBytes);
  while (n > 0 && n < text.size() && is_continuation_byte(text[n])) --n;
  text.resize(n);
  return text;
}

}  // namespace tidewell::model
