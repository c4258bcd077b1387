#pragma once
// Which folders the receiver may look into when it searches for projects,
// and which names mark a project. Project scans, candidates and the
// configured project search folders all go through these rules: they keep
// to local file systems, never pass a symbolic link, and stay out of hidden,
// tool, build, system and secret-holding folders.
//
// Paths are byte strings. An absolute path starts with "/", and "/" is the
// only separator (a backslash is an ordinary name character). None of the
// rules reports an error; the caller decides what to tell the person.

#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace tidewell::project_discovery {

// The longest path, in bytes, the receiver looks at.
inline constexpr std::size_t max_path_bytes = 2048;

// The components of a path in order: the pieces between "/" separators,
// empty pieces and "." left out, ".." kept as it is.
std::vector<std::string_view> path_components(std::string_view path);

// An absolute path of at most 2048 bytes of valid UTF-8, without a ".."
// component and without control characters (below U+0020, U+007F to
// U+009F). Looks at the text only.
bool is_local_absolute_path(std::string_view path);

// A name that keeps a local absolute path one when added to its end (the
// length aside): not "..", valid UTF-8, without control characters.
bool is_local_path_name(std::string_view name);

// `is_local_absolute_path`, and the file system holding the path is a local
// one (a path that cannot be looked up has none).
bool is_local_drive_path(std::string_view path);

// `is_local_drive_path`, and neither the path nor any folder above it is a
// symbolic link; each of them must exist and be readable. A mount point is
// an ordinary folder. The path itself need not be a folder.
bool is_unlinked_local_folder(std::string_view path);

// The path itself and then each parent up to "/" (each parent without the
// last component and without a "/" at its end). A relative path has none.
// For "/home/me/src": "/home/me/src", "/home/me", "/home", "/".
std::vector<std::string> path_ancestors(std::string_view path);

// Some component other than ".." is not valid UTF-8 or is a skipped folder
// name.
bool has_skipped_component(std::string_view path);

// A folder name that scans never enter: a name starting with ".", or one
// of the tool, build, system and secret folder names, ASCII letters
// compared without case. The empty name is not skipped.
bool is_skipped_folder_name(std::string_view name);

// A file or folder name whose presence makes the folder holding it a
// project ("package.json", ".git", "App.xcodeproj", ...). Case matters.
bool is_project_marker(std::string_view name);

// The real path of an existing entry: absolute, every symbolic link, "."
// and ".." resolved, no "/" at the end. One folder always has one canonical
// path, however it is reached.
Result<std::string> canonical_path(std::string_view path);

}  // namespace tidewell::project_discovery
