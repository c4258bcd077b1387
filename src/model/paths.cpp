/*
 * Compares paths by splitting their native text at '/' into a rooted flag and a list of names,
 * dropping empty names and "." names after the start; same_path, path_key and the list comparisons
 * all build on that one split.
 */
#include "model/paths.h"

#include <string_view>

namespace tidewell::model {
namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string_view> names;
};

// The views point into `path`, so the result is valid only while that text lives. Example:
// "./a//b/." gives unrooted [".", "a", "b"], and "/a/./b" gives rooted ["a", "b"].
Components components_of(std::string_view path) {
  Components c;
  c.rooted = path.starts_with('/');
  std::size_t pos = 0;
  bool first = true;
  // Runs once more past a final '/', where the empty name is skipped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    // A leading "." of a relative path is part of it; later ones are not.
    bool keep = !name.empty() && (name != "." || (first && !c.rooted));
    if (keep) c.names.push_back(name);
    if (!name.empty()) first = false;
    pos = end + 1;
  }
  return c;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Identical texts are equal without splitting.
  if (a.native() == b.native()) return true;
  Components ca = components_of(a.native());
  Components cb = components_of(b.native());
  return ca.rooted == cb.rooted && ca.names == cb.names;
}

bool same_optional_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_path(*a, *b);
}

std::string path_key(const std::filesystem::path& path) {
  Components c = components_of(path.native());
  std::string key = c.rooted ? "/" : "";
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    if (i > 0) key += '/';
    key += c.names[i];
  }
  return key;
}

bool paths_equal(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_path(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace tidewell::model
