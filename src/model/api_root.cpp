#include "model/api_root.h"

#include <unicode/uchar.h>

#include <optional>
#include <string_view>

#include "model/url.h"
#include "model/utf8.h"

namespace tidewell::model {
namespace {

const char* const kNotAUrl = "Enter a valid backend HTTPS URL.";
const char* const kNotHttps =
    "Use HTTPS without a password, query, or fragment. Debug builds also allow localhost HTTP.";

// `text` without leading and trailing Unicode white space; nothing when it is
// not well-formed UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    auto c = next_char(text, pos);
    if (!c) return std::nullopt;
    if (u_isUWhiteSpace(static_cast<UChar32>(*c))) continue;
    if (first == text.size()) first = start;
    last = pos;
  }
  if (first == text.size()) return std::string_view();
  return text.substr(first, last - first);
}

}  // namespace

Result<std::string> validate_api_root(std::string_view text) {
  auto trimmed = trim_white_space(text);
  if (!trimmed) return fail(kNotAUrl);
  auto url = parse_url(*trimmed);
  if (!url.ok()) return fail(kNotAUrl);
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment) {
    return fail(kNotHttps);
  }
  std::string root = url->href();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace tidewell::model
