#pragma once
// Semantic versions ("1.2.3-rc.1+build.5") and their order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without "-"; empty when there is none
  std::string build;        // without "+"; empty when there is none

  // The canonical text: "major.minor.patch[-pre][+build]".
  std::string text() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads a whole text as a semantic version: three numbers without leading
// zeros, then optional pre-release and build identifiers of ASCII letters,
// digits and "-" (numeric pre-release identifiers without leading zeros).
std::optional<SemVer> parse_semver(std::string_view text);

// The same after skipping any leading "v" characters.
std::optional<SemVer> parse_release_version(std::string_view text);

// Precedence: the three numbers, then the pre-release (none ranks above
// any), then the build metadata, compared last (none ranks below any).
// Identifiers of digits compare as numbers and rank below the others, which
// compare as ASCII text; a longer list ranks above its own prefix.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tidewell::updates
