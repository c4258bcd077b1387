/*
 * parse_url decodes UTF-8 input into code points, trims it, drops tabs and line breaks, and runs
 * Parser. Parser is a state machine that takes one code point per step and may move its cursor
 * back, so that the next state reads the same code point again. Hosts pass through parse_host,
 * which yields a bracketed IPv6 address, an opaque percent-encoded host, or a domain mapped to
 * lower-case ASCII. That mapping goes through ICU for non-ASCII or "xn--" labels, and the domain
 * is read as IPv4 when its last label is numeric. Other components are percent-encoded into the
 * Url as they are read, and href writes the fields back as text.
 */
#include "model/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

#include "model/utf8.h"

namespace tidewell::model {
namespace {

// Every failure carries this one message, so a caller cannot tell which rule refused the input.
const char* const kInvalid = "Not a valid URL.";

// Stands for the position past the input's last code point.
constexpr char32_t kEnd = 0x110000;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Expects a hex digit; for example 'B' is lowered to 'b' and gives 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// Only ASCII code points can match, since the cast to char would otherwise map U+0123 onto '#'
// (0x23).
bool one_of(char32_t c, std::string_view chars) {
  return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls, DEL and every non-ASCII code point are encoded in all sets; the sets differ only in
// which printable ASCII symbols they add.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return one_of(c, " \"<>`");
    case EncodeSet::query:
      return one_of(c, " \"#<>");
    case EncodeSet::special_query:
      return one_of(c, " \"#<>'");
    case EncodeSet::path:
      return one_of(c, " \"#<>?^`{}");
    case EncodeSet::userinfo:
      return one_of(c, " \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// Upper-case hex digits, so byte 0xE9 becomes "%E9".
void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Appends `c` in UTF-8, each byte percent-encoded when `c` is in `set`.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  // A code point that reaches here may need several bytes: U+00E9 gives C3 A9 and so "%C3%A9"; one
  // that was not in the set is printable ASCII and fits in the single byte appended above.
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Any scheme not listed, file included, has no default, so a port given for it is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_forbidden_host_char(char32_t c) { return c == 0 || one_of(c, "\t\n\r #/:<>?@[\\]^|"); }

// A domain also refuses C0 controls, "%" and DEL, which an opaque host accepts, escaping the
// controls and DEL and keeping "%" as it is.
bool is_forbidden_domain_char(char32_t c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always returns at least one part: "a." gives "a" and "", and "" gives one empty part, so callers
// may use back().
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("0" first) or hexadecimal
// ("0x" first). Values past 2^32 are held at a bound that is still too big.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves no digits and gives 0, while "08" fails below because 8 is not an octal
  // digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // Clamping at 2^40 keeps value * 16 + 15 inside 64 bits, and the bound is still past 2^32, so
  // the range checks in parse_ipv4 still refuse it.
  constexpr std::uint64_t kBound = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, kBound);
  }
  return value;
}

// One trailing empty label is dropped, so "1.2.3.4." tests "4". A last label of digits counts, as
// does one that parses in octal or hex such as "0x1f", so "foo.0x" is sent to parse_ipv4 and
// refused there.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalid);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalid);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalid);
  }
  // With n parts the last must be below 2^(8*(5-n)): 2^32 for one part, 2^8 for four.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalid);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // best starts at 1 so a single zero piece is never compressed; for 1,0,0,2,0,0,0,3 the run of
  // three wins and gives "[1:0:0:2::3]".
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) best = j - i, compress = i;
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // A run at piece 0 needs both colons; elsewhere the previous piece already wrote one, and
      // skipping best-1 plus the loop's increment lands just past the run.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string digits;
    // Digits are prepended from the low nibble up, giving no leading zeros and at least one digit,
    // so 0 prints as "0".
    for (unsigned v = pieces[i];; v >>= 4) {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      if (v < 16) break;
    }
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_ipv6(std::u32string_view in) {
  // Pieces are filled left to right; compress holds the index just past the "::", and the pieces
  // read after it are swapped to the end once the text is read.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEnd; };
  // A leading ':' must be part of "::"; piece is bumped so that "::" stands for at least one zero
  // piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalid);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return fail(kInvalid);
    if (at(p) == ':') {
      if (compress) return fail(kInvalid);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth digit is then neither ':', '.' nor the end and
    // fails below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    // A '.' means the digits just read start an embedded IPv4 address. The cursor goes back over
    // them and they are read again as decimal, which fills two pieces, hence the limit of six.
    if (at(p) == '.') {
      if (length == 0) return fail(kInvalid);
      p -= length;
      if (piece > 6) return fail(kInvalid);
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail(kInvalid);
          ++p;
        }
        if (!is_ascii_digit(at(p))) return fail(kInvalid);
        while (is_ascii_digit(at(p))) {
          unsigned number = at(p) - '0';
          // A number may not go on after a leading zero, so "01" is refused while "0" is kept.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail(kInvalid);
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail(kInvalid);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalid);
      break;
    }
    // A ':' after a piece must be followed by something, so "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return fail(kInvalid);
    } else if (at(p) != kEnd) {
      return fail(kInvalid);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // For "1::2", 1 lands in piece 0, "::" sets compress to 2, and 2 lands in piece 2. One swap then
  // moves it to piece 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    int swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
      std::swap(address[piece], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be given.
    return fail(kInvalid);
  }
  return serialize_ipv6(address);
}

// UTS #46 as the URL Standard sets it up: hyphen positions, label and name
// lengths (and so empty labels) are not checked; Bidi and joiner rules are.
const UIDNA* uts46() {
  // Opened once on first use; when ICU fails to open it the pointer stays null and every domain
  // that needs mapping is refused.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(opened, &uidna_close);
  }();
  return idna.get();
}

Result<std::string> uts46_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  // The size cap keeps domain.size() * 2 + 64 and the casts to int32_t in range.
  if (idna == nullptr || domain.size() > INT32_MAX / 8) return fail(kInvalid);
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // First guess at the output size. On a buffer overflow ICU reports the needed length, the buffer
  // is sized to it, and the call runs once more.
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Any error flag outside kIgnored refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail(kInvalid);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(kInvalid);
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  // Fast path: an all-ASCII domain without an "xn--" label (in any case) is only lower-cased, so
  // "EXAMPLE.com" gives "example.com" without ICU, while "xn--" labels still go through ICU to be
  // checked.
  bool plain = true;
  for (char ch : domain) plain = plain && static_cast<unsigned char>(ch) < 0x80;
  if (plain) {
    for (auto label : split_dots(domain)) {
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
          label[3] == '-') {
        plain = false;
      }
    }
  }
  std::string ascii;
  if (plain) {
    for (char ch : domain) ascii += static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped.ok()) return mapped.failure();
    ascii = std::move(mapped.value());
  }
  // Checked after mapping, since either path may still give an empty name or forbidden characters.
  if (ascii.empty()) return fail(kInvalid);
  for (char ch : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) return fail(kInvalid);
  }
  return ascii;
}

Result<std::string> parse_host(std::u32string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone is too short; "[]" reaches parse_ipv6 with empty text and fails there because
    // fewer than eight pieces are given.
    if (input.size() < 2 || input.back() != ']') return fail(kInvalid);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Non-special schemes keep the host opaque: no IPv4 or IDNA handling, only C0-control encoding
  // after the forbidden-character check.
  if (!special) {
    std::string opaque;
    for (char32_t c : input) {
      if (is_forbidden_host_char(c)) return fail(kInvalid);
      percent_encode(opaque, c, EncodeSet::c0_control);
    }
    return opaque;
  }
  // Special hosts are percent-decoded first, so "%41.com" becomes "A.com" and then "a.com";
  // decoded bytes that are not UTF-8 become U+FFFD before mapping.
  auto ascii = domain_to_ascii(decode_utf8_lossy(percent_decode(to_utf8(input))));
  if (!ascii.ok()) return ascii.failure();
  if (ends_in_a_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

// Accepts '|' as well as ':', so "C|" counts; the two overloads serve the code-point buffer and
// the UTF-8 path segment.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "%2e" matches in either case, so "%2E" counts as "." and ".%2E" or "%2E%2e" as "..".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
  file,
  file_slash,
  file_host,
};

// The basic URL parser's state machine for an input without a base URL.
class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  // Positions 0 through end are visited, the end as kEnd. A state that steps back with --p_ makes
  // the next state read the same code point again, which is why the end check follows the step and
  // kEnd can be seen more than once.
  Result<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
      if (!step(at(p_))) return fail(kInvalid);
      if (p_ >= end) return std::move(url_);
    }
  }

 private:
  // Positions before 0 or past the input read as kEnd.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[static_cast<std::size_t>(i)] : kEnd;
  }

  bool special() const { return is_special(url_.scheme); }

  // Where the authority, a host or a port ends.
  bool ends_authority(char32_t c) const {
    return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && path[0].size() == 2 &&
        is_ascii_alpha(static_cast<unsigned char>(path[0][0])) && path[0][1] == ':') {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  bool set_host(std::u32string_view text, bool special_host) {
    auto host = parse_host(text, special_host);
    if (!host.ok()) return false;
    url_.host = std::move(host.value());
    return true;
  }

  // Runs the current state on `c`; false is a failure.
  bool step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        // There is no base URL, so input not starting with a letter fails.
        if (!is_ascii_alpha(c)) return false;
        buffer_ += ascii_lower(c);
        state_ = State::scheme;
        return true;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
          return true;
        }
        // Any other character fails the parse; relative references are not resolved.
        if (c != ':') return false;
        url_.scheme = to_utf8(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (at(p_ + 1) == '/') {
          state_ = State::path_or_authority;
          ++p_;
        } else {
          // Otherwise the rest is an opaque path, such as "a@b" in "mailto:a@b".
          url_.opaque_path = true;
          url_.path.assign(1, std::string());
          state_ = State::opaque_path;
        }
        return true;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        return true;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        return true;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return true;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
            // Only the first ':' splits username from password; later ones are encoded, so "u:p:q"
            // gives password "p%3Aq".
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // Steps back over the buffered text so that the host state reads it again from its first
          // code point.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += c;
        }
        return true;

      case State::host:
        // A ':' inside brackets belongs to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty() || !set_host(buffer_, special())) return false;
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(c)) {
          --p_;
          if (special() && buffer_.empty()) return false;
          if (!set_host(buffer_, special())) return false;
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += c;
        }
        return true;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_ += c;
          return true;
        }
        if (!ends_authority(c)) return false;
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char32_t d : buffer_) {
            // Checked digit by digit, so an over-long port fails before the sum could overflow.
            port = port * 10 + (d - '0');
            if (port > 65535) return false;
          }
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --p_;
        return true;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (!begin_query_or_fragment(c) && c != kEnd) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        return true;

      case State::path:
        // A backslash ends a segment only for special schemes, through is_slash.
        if (c == kEnd || is_slash(c) || c == '?' || c == '#') {
          end_segment(c);
          begin_query_or_fragment(c);
        } else {
          percent_encode(segment_, c, EncodeSet::path);
        }
        return true;

      case State::opaque_path:
        if (begin_query_or_fragment(c) || c == kEnd) return true;
        if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
          // Written encoded, so that the path keeps this space when the query
          // or the fragment is taken away.
          url_.path[0] += "%20";
        } else {
          percent_encode(url_.path[0], c, EncodeSet::c0_control);
        }
        return true;

      case State::query:
        if (c == '#') {
          begin_query_or_fragment(c);
        } else if (c != kEnd) {
          // Special schemes also encode "'" in the query.
          percent_encode(*url_.query, c, special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return true;

      case State::fragment:
        if (c != kEnd) percent_encode(*url_.fragment, c, EncodeSet::fragment);
        return true;

      case State::file:
        // File URLs always get a host, empty by default, so they serialise with "//".
        url_.host.emplace();
        state_ = (c == '/' || c == '\\') ? State::file_slash : State::path;
        if (state_ == State::path) --p_;
        return true;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          --p_;
        }
        return true;

      case State::file_host:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // A drive letter where the host belongs: it starts the path instead.
            segment_ = to_utf8(buffer_);
            buffer_.clear();
            state_ = State::path;
            return true;
          }
          if (!buffer_.empty()) {
            if (!set_host(buffer_, true)) return false;
            if (url_.host == "localhost") url_.host.emplace();
            buffer_.clear();
          }
          state_ = State::path_start;
        } else {
          buffer_ += c;
        }
        return true;
    }
    // Reached only if state_ holds a value not listed above.
    return false;
  }

  // At "?" or "#": starts the (empty) query or fragment and answers true.
  bool begin_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    } else {
      return false;
    }
    return true;
  }

  // A path segment ends at `c`: resolve "." and "..", or add it to the path.
  void end_segment(char32_t c) {
    if (is_double_dot(segment_)) {
      shorten_path();
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot(segment_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment_)) segment_[1] = ':';
      url_.path.push_back(segment_);
    }
    segment_.clear();
  }

  std::u32string in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::scheme_start;
  Url url_;
  // Code points of the scheme, authority, host or port being read; segment_ holds the current path
  // segment already percent-encoded.
  std::u32string buffer_;
  std::string segment_;
  // Set by the first '@', and by the first ':' after it in the userinfo; inside_brackets_ keeps
  // IPv6 colons out of the port check.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Userinfo is written when either part is non-empty; an empty username with a password gives
    // ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    if (!path.empty()) out += path[0];
  } else {
    // Without a host, a path starting with an empty segment would print "//" and read back as an
    // authority; "/." keeps it a path, as in "foo:/.//x".
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view input) {
  std::u32string text;
  std::size_t pos = 0;
  // Any malformed UTF-8 fails the whole parse.
  while (pos < input.size()) {
    auto c = next_char(input, pos);
    if (!c) return fail(kInvalid);
    text += *c;
  }
  // Surrounding C0 controls and spaces go; tabs and line breaks go everywhere.
  std::size_t first = 0;
  // Code points up to 0x20, the space and every C0 control, go from both ends.
  std::size_t last = text.size();
  while (first < last && text[first] <= 0x20) ++first;
  while (last > first && text[last - 1] <= 0x20) --last;
  std::u32string cleaned;
  for (std::size_t i = first; i < last; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') cleaned += text[i];
  }
  return Parser(std::move(cleaned)).run();
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more characters that are hex digits: "%4" and "%zz" stay as they are, while
    // "%41" gives 'A'. The output need not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tidewell::model
