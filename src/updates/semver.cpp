/*
 * Parses, prints and orders semantic versions. parse_semver cuts off the build at the first "+",
 * then the pre-release at the first "-" of what remains, and reads the rest as exactly three
 * numbers. The helpers validate dot-separated identifiers and compare them one at a time. compare
 * walks the numbers, the pre-release and the build in that order, using compare_identifiers for
 * the last two.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tidewell::updates {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  // Rejects empty text, non-digits and leading zeros except a lone "0"; from_chars then fails on
  // anything past 2^64-1, so "18446744073709551616" gives nullopt.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part: "" gives one empty part and "a..b" gives "a", "", "b", so
// callers can reject empty identifiers.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Dot-separated identifiers, none empty; numeric ones without a leading
// zero when `strict_numbers`.
bool valid_identifiers(std::string_view text, bool strict_numbers) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (strict_numbers && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Numerically, whatever their length; leading zeros (allowed in build
    // metadata) only break a tie.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = a_value.size() <=> b_value.size(); c != 0) return c;
    if (auto c = a_value.compare(b_value) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (a_number) return std::strong_ordering::less;
  if (b_number) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto a_parts = split_dots(a);
  const auto b_parts = split_dots(b);
  for (std::size_t i = 0; i < a_parts.size() && i < b_parts.size(); ++i) {
    if (auto c = compare_identifier(a_parts[i], b_parts[i]); c != 0) return c;
  }
  // When every shared identifier ties, the longer list ranks above: "rc.1.2" follows "rc.1".
  return a_parts.size() <=> b_parts.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build is cut first, so a dash inside it, as in "1.2.3+b-1", never starts a pre-release.
  // "1.2.3+" fails because its empty build splits into one empty identifier.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Since "-" is also an identifier character, only the first dash splits: "1.2.3-rc-1" has
  // pre-release "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = read_number(numbers[0]);
  const auto minor = read_number(numbers[1]);
  const auto patch = read_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::optional<SemVer> parse_release_version(std::string_view text) {
  // All leading "v" characters go, so "vv1.0.0" reads as 1.0.0; a text of only "v"s leaves "" and
  // fails.
  return parse_semver(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A missing pre-release ranks above and a missing build ranks below. When both sides lack one,
  // compare_identifiers on two empty strings ties and the comparison moves on.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace tidewell::updates
