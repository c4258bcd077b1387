/*
 * Checks a settings address and reduces it to the form later requests are built on.
 */
#include "model/api_root.h"

#include <optional>
#include <string_view>

#include "model/url.h"
#include "model/white_space.h"

namespace tidewell::model {
namespace {

const char* const kNotAUrl = "Enter a valid backend HTTPS URL.";
const char* const kNotHttps =
    "Use HTTPS without a password, query, or fragment. Debug builds also allow localhost HTTP.";

}  // namespace

Result<std::string> validate_api_root(std::string_view text) {
  auto trimmed = trim_white_space(text);
  // When trimming yields nothing, the input gets the same sentence as an unparseable one.
  if (!trimmed) return fail(kNotAUrl);
  auto url = parse_url(*trimmed);
  if (!url.ok()) return fail(kNotAUrl);
  // query and fragment are optional, so a present but empty "?" or "#" is refused too.
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment) {
    return fail(kNotHttps);
  }
  std::string root = url->href();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace tidewell::model
