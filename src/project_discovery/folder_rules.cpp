/*
 * Implements the folder rules on paths as byte strings split at "/". path_components is the base
 * that the checks, path_ancestors and entry_form build on. is_local_absolute_path looks at text
 * only, is_local_drive_path adds the file system kind, and is_unlinked_local_folder adds a link
 * test on every ancestor. The skipped-name and marker tables decide which folders a scan enters
 * and which folders count as projects.
 */
#include "project_discovery/folder_rules.h"

#include <algorithm>
#include <array>

#include "model/utf8.h"
#include "platform/file_system.h"

namespace tidewell::project_discovery {
namespace {

// Compared after folding ASCII letters to lower case; grouped by length.
constexpr std::array<std::string_view, 23> skipped_folder_names = {
    "out", "env",
    "dist", "venv", "pods",
    "build",
    "target", "vendor",
    "library", "appdata", "windows",
    "coverage",
    "keychains", "passwords",
    "__pycache__", "deriveddata", "programdata", "credentials",
    "node_modules", "$recycle.bin",
    "program files",
    "program files (x86)",
    "system volume information",
};

// Exact names with case kept, unlike the skipped names.
constexpr std::array<std::string_view, 13> project_marker_names = {
    ".git", "go.mod", "pom.xml", "Gemfile", "Cargo.toml", "package.json", "build.gradle", "pubspec.yaml",
    "composer.json", "Package.swift", "pyproject.toml", "CMakeLists.txt", "build.gradle.kts",
};

// Checked as endings, so "App.xcodeproj" matches, and so does a bare ".sln".
constexpr std::array<std::string_view, 3> project_marker_suffixes = {".sln", ".csproj", ".xcodeproj"};

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Where the component `component` (a view into `path`) ends in `path`.
std::size_t end_of(std::string_view path, std::string_view component) {
  // The pointer difference is valid only because `component` views into `path`, as path_components
  // returns it.
  return static_cast<std::size_t>(component.data() - path.data()) + component.size();
}

// The path up to the end of its last component: a "/" or "/." at the end
// would make the system follow a link there, so lookups of the entry itself
// use this form.
std::string entry_form(std::string_view path) {
  auto components = path_components(path);
  // For "/" or "/./" there is no component, and the root itself is the entry.
  if (components.empty()) return "/";
  // Example: "/home/me/src/." gives "/home/me/src".
  return std::string(path.substr(0, end_of(path, components.back())));
}

// Valid UTF-8 without control characters.
bool is_printable_utf8(std::string_view text) {
  if (!model::is_valid_utf8(text)) return false;
  std::size_t pos = 0;
  // Checked on decoded characters, so a multi-byte control character such as U+0085 is found too.
  while (auto c = model::next_char(text, pos)) {
    if (model::is_control_char(*c)) return false;
  }
  return true;
}

// Only A to Z fold, so names with non-ASCII letters must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The `<=` takes the piece after the last "/": for "/a/" it is empty and dropped, leaving just
  // "a"; for "" nothing is kept.
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") components.push_back(piece);
    start = end + 1;
  }
  return components;
}

bool is_local_absolute_path(std::string_view path) {
  if (!is_absolute(path)) return false;
  auto components = path_components(path);
  // A ".." component is refused rather than resolved, so the text alone shows where the path lies.
  if (std::find(components.begin(), components.end(), "..") != components.end()) return false;
  return path.size() <= max_path_bytes && is_printable_utf8(path);
}

bool is_local_path_name(std::string_view name) { return name != ".." && is_printable_utf8(name); }

bool is_local_drive_path(std::string_view path) {
  return is_local_absolute_path(path) &&
         platform::file_system_kind(std::string(path)) == platform::FileSystemKind::local;
}

bool is_unlinked_local_folder(std::string_view path) {
  if (!is_local_drive_path(path)) return false;
  auto ancestors = path_ancestors(path);
  // Walked from "/" downward, so a link higher up is met before anything below it is looked up; a
  // missing or unreadable entry fails like a link.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto kind = platform::entry_kind(entry_form(*it));
    if (!kind || *kind == platform::EntryKind::symbolic_link) return false;
  }
  return true;
}

std::vector<std::string> path_ancestors(std::string_view path) {
  std::vector<std::string> ancestors;
  if (!is_absolute(path)) return ancestors;
  ancestors.emplace_back(path);
  auto components = path_components(path);
  // Example "/home/me/src": n=3 cuts after "me", n=2 after "home", then "/" is added.
  for (std::size_t n = components.size(); n > 1; --n) {
    ancestors.emplace_back(path.substr(0, end_of(path, components[n - 2])));
  }
  // For "/" itself the list stays just "/", not "/" twice.
  if (!components.empty()) ancestors.emplace_back("/");
  return ancestors;
}

bool has_skipped_component(std::string_view path) {
  for (std::string_view component : path_components(path)) {
    // A ".." is not a folder name and is not judged here.
    if (component == "..") continue;
    if (!model::is_valid_utf8(component) || is_skipped_folder_name(component)) return true;
  }
  return false;
}

bool is_skipped_folder_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  std::string folded(name);
  // Folding a copy leaves the caller's view intact; "Node_Modules" becomes "node_modules" and is
  // skipped.
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_lower);
  return std::find(skipped_folder_names.begin(), skipped_folder_names.end(), folded) !=
         skipped_folder_names.end();
}

bool is_project_marker(std::string_view name) {
  if (std::find(project_marker_names.begin(), project_marker_names.end(), name) != project_marker_names.end()) {
    return true;
  }
  return std::any_of(project_marker_suffixes.begin(), project_marker_suffixes.end(),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

Result<std::string> canonical_path(std::string_view path) { return platform::canonical_path(std::string(path)); }

}  // namespace tidewell::project_discovery
