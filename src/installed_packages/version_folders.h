#pragma once
// Installers that keep one sub-folder per installed version (nvm, Volta, the
// agents' desktop apps): their sub-folders, newest first.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::installed_packages {

// The version a folder's final name spells: every leading lower-case "v"
// removed, the rest split at each "." into unsigned 64-bit decimal numbers
// (digits only, one optional leading "+"). Nothing when the name is not
// valid UTF-8 or any part is empty, holds another character or is too
// large.
std::optional<std::vector<std::uint64_t>> folder_version(std::string_view folder);

// The order of two folders, newest first: `less` when `a` comes before `b`.
// Two versions compare number by number (the larger first; a longer list
// before its own start). Otherwise the final names compare as bytes, the
// larger first; a folder without a final name comes last. Not transitive
// when versions and other names are mixed, so only a sort that stays well
// defined under such an order may use it (see `sort_version_folders`).
std::weak_ordering compare_version_folders(std::string_view a, std::string_view b);

// Sorts with `compare_version_folders`, keeping the listing order of folders
// that compare equal. Safe for any order: an insertion sort.
void sort_version_folders(std::vector<std::string>& folders);

// The newest 16 sub-folders of `folder`, each the folder joined with the
// entry name, chosen among the first 64 entries listed (every entry counts,
// kept or not). Links and other entries that are not folders are never
// kept, nor entries `keep` refuses. Empty when the folder cannot be listed.
std::vector<std::string> version_folders(const std::string& folder,
                                         const std::function<bool(std::string_view name)>& keep = nullptr);

// The last name of a path ("" for "/"); a "/" at the end does not count.
std::string_view final_name(std::string_view path);

// `folder` joined with a relative text: a "/" between them unless the
// folder is empty or already ends with one.
std::string join_path(std::string_view folder, std::string_view relative);

}  // namespace tidewell::installed_packages
