#pragma once
// Absolute URLs, parsed and serialised the way web browsers do (the WHATWG
// URL Standard's basic URL parser, without a base URL).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace tidewell::model {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // The serialised host: a lower-case ASCII domain, dotted IPv4, "[...]" IPv6,
  // an opaque host, or "" (empty host); absent when the URL has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent also when it is the scheme's default
  // The path's segments, percent-encoded. With `opaque_path` the path is the
  // single text in `path` (as in "mailto:someone").
  std::vector<std::string> path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; "" for a lone "?"
  std::optional<std::string> fragment;  // without "#"; "" for a lone "#"

  // The whole URL as text.
  std::string href() const;
};

// Parses `input` (UTF-8) as an absolute URL. Text that is not well-formed
// UTF-8 is refused.
Result<Url> parse_url(std::string_view input);

// `text` with every "%" followed by two hexadecimal digits replaced by the
// byte they give; anything else is copied unchanged.
std::string percent_decode(std::string_view text);

}  // namespace tidewell::model
