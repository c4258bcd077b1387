/*
 * Accepts a parsed update URL only when each part matches the update origin and the fixed path
 * shape. Each check returns false at the first mismatch.
 */
#include "updates/trusted_address.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tidewell::updates {
namespace {

constexpr std::string_view kPrefix = "/receiver-updates/";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

bool is_trusted_update_url(const model::Url& url, const UpdateOrigin& origin) {
  if (url.scheme != "https" || url.opaque_path) return false;
  if (!url.host || url.host->empty() || *url.host != origin.host) return false;
  if (url.port != origin.port) return false;
  if (!url.username.empty() || !url.password.empty()) return false;
  if (url.query || url.fragment) return false;

  std::string path;
  // The path is rebuilt by joining segments with "/". Segments ["receiver-updates", ""] give
  // "/receiver-updates/", which passes the prefix test but fails the empty-piece check below.
  for (const std::string& segment : url.path) path += "/" + segment;
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix)) return false;
  // Rejecting "%" and "\" anywhere keeps escaped or backslash forms out of every piece.
  if (path.find_first_of("%\\") != std::string::npos) return false;

  // The pieces after "" and "receiver-updates".
  for (std::size_t i = 1; i < url.path.size(); ++i) {
    const std::string& piece = url.path[i];
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (!std::all_of(piece.begin(), piece.end(), is_name_char)) return false;
  }
  return true;
}

}  // namespace tidewell::updates
