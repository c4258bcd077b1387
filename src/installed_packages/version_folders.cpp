/*
 * Turns folder names into lists of version numbers and orders folders by them, newest first;
 * version_folders lists a folder, keeps the sub-folders the filter accepts, sorts them with the
 * insertion sort and keeps the first 16. final_name and join_path are the path helpers the rest
 * relies on.
 */
#include "installed_packages/version_folders.h"

#include <utility>

#include "model/utf8.h"
#include "platform/file_system.h"

namespace tidewell::installed_packages {
namespace {

constexpr std::size_t kEntriesRead = 64;
constexpr std::size_t kFoldersKept = 16;

std::optional<std::uint64_t> parse_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit stays within 64 bits: 18446744073709551615
    // passes, 18446744073709551616 gives nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> folder_version(std::string_view folder) {
  std::string_view name = final_name(folder);
  if (!model::is_valid_utf8(name)) return std::nullopt;
  while (name.starts_with('v')) name.remove_prefix(1);
  // With every leading "v" gone, "v20.11.0" gives {20, 11, 0}; an empty part, as in "1..2" or
  // "1.", gives nothing.
  std::vector<std::uint64_t> version;
  for (;;) {
    auto dot = name.find('.');
    auto number = parse_number(name.substr(0, dot));
    if (!number) return std::nullopt;
    version.push_back(*number);
    if (dot == std::string_view::npos) return version;
    name.remove_prefix(dot + 1);
  }
}

std::weak_ordering compare_version_folders(std::string_view a, std::string_view b) {
  auto version_a = folder_version(a);
  auto version_b = folder_version(b);
  if (version_a && version_b) {
    // The newer (larger) version first; between a list and its own start,
    // the longer first.
    return *version_b <=> *version_a;
  }
  std::string_view name_a = final_name(a);
  std::string_view name_b = final_name(b);
  if (name_a.empty() != name_b.empty()) {
    return name_a.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // The larger name first; std::string_view compares bytes as unsigned.
  int order = name_b.compare(name_a);
  return order < 0   ? std::weak_ordering::less
         : order > 0 ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
}

void sort_version_folders(std::vector<std::string>& folders) {
  // Moves an element left only while it compares less than its left neighbour, so equal folders
  // keep their listing order and no transitivity is needed.
  for (std::size_t i = 1; i < folders.size(); ++i) {
    for (std::size_t j = i; j > 0 && compare_version_folders(folders[j], folders[j - 1]) < 0; --j) {
      std::swap(folders[j], folders[j - 1]);
    }
  }
}

std::vector<std::string> version_folders(const std::string& folder,
                                         const std::function<bool(std::string_view name)>& keep) {
  auto entries = platform::list_folder(folder, kEntriesRead);
  if (!entries) return {};
  std::vector<std::string> folders;
  for (const auto& entry : *entries) {
    if (entry.kind != platform::EntryKind::folder) continue;
    if (keep && !keep(entry.name)) continue;
    folders.push_back(join_path(folder, entry.name));
  }
  // Sorts before trimming, so the 16 kept are the newest of all accepted entries, not the first
  // listed.
  sort_version_folders(folders);
  if (folders.size() > kFoldersKept) folders.resize(kFoldersKept);
  return folders;
}

std::string_view final_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // "a/b//" gives "b"; "/" keeps its only character and yields the empty text after it.
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_path(std::string_view folder, std::string_view relative) {
  std::string joined(folder);
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += relative;
  return joined;
}

}  // namespace tidewell::installed_packages
