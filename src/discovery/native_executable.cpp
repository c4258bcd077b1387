/*
 * Decides whether a listed path is a native executable that the probes may run, and gives its
 * canonical path. Text checks come first: the path must be absolute, valid UTF-8 and free of NUL,
 * must not match is_volta_shim, and must not carry a script extension. The path is then resolved,
 * and the resolved path passes the text and shim checks again, because a link may lead elsewhere.
 * platform::check_executable_file has the last word. Access failures map to missing or unreadable,
 * and any other failure to not_native.
 */
#include "discovery/native_executable.h"

#include <algorithm>
#include <array>

#include "model/utf8.h"
#include "platform/executable_file.h"
#include "platform/file_system.h"

namespace tidewell::discovery {
namespace {

// Compared after ASCII lower-casing, so "RUN.CMD" counts as a script.
constexpr std::array<std::string_view, 8> kScriptExtensions = {"sh",  "js",  "py",  "cmd",
                                                               "bat", "ps1", "cjs", "mjs"};

// Only A to Z change; every other byte, including those in multi-byte UTF-8 sequences, passes
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// Only "/" is treated as a separator.
std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of the file name; a name that only starts
// with "." has none.
std::optional<std::string_view> extension(std::string_view path) {
  std::string_view name = file_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// For ".bashrc" the whole name is the stem, in line with extension giving none.
std::string_view stem(std::string_view path) {
  std::string_view name = file_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// "/x/run.Sh" is a script; "/x/.sh" is not, since its name only starts with a dot.
bool is_script(std::string_view path) {
  auto ext = extension(path);
  if (!ext || !model::is_valid_utf8(*ext)) return false;
  std::string lower = ascii_lower(*ext);
  return std::find(kScriptExtensions.begin(), kScriptExtensions.end(), lower) != kScriptExtensions.end();
}

// A path no state answer could hold is of no use (it has no text form).
bool usable_text(std::string_view path) {
  return path.starts_with('/') && path.find('\0') == std::string_view::npos && model::is_valid_utf8(path);
}

}  // namespace

// The bin folder may appear anywhere in the path, in any case, e.g. "/home/u/.Volta/bin/node".
// Otherwise the file name without its extension must be "volta-shim", so "volta-shim.exe" also
// matches.
bool is_volta_shim(std::string_view path) {
  std::string lower = ascii_lower(path);
  if (lower.find("/.volta/bin/") != std::string::npos || lower.find("/volta/bin/") != std::string::npos) {
    return true;
  }
  std::string_view name = stem(path);
  return model::is_valid_utf8(name) && ascii_lower(name) == "volta-shim";
}

NativeCheck verify_native_executable(const std::string& path) {
  using Outcome = NativeCheck::Outcome;
  // These checks touch no file, so an unusable path is not_native without any disk access.
  if (!usable_text(path) || is_volta_shim(path) || is_script(path)) return {Outcome::not_native, {}};

  // Resolving lets the checks below judge the file a link leads to, which is the file the probes
  // run.
  auto canonical = platform::resolve_path(path);
  if (!canonical) {
    switch (canonical.error()) {
      case platform::AccessFailure::missing:
        return {Outcome::missing, {}};
      case platform::AccessFailure::denied:
        return {Outcome::unreadable, {}};
      default:
        return {Outcome::not_native, {}};
    }
  }
  // A link with a usable name may still lead into a shim folder or to a path with no text form.
  if (!usable_text(*canonical) || is_volta_shim(*canonical)) return {Outcome::not_native, {}};

  switch (platform::check_executable_file(*canonical)) {
    case platform::ExecutableFile::native:
      return {Outcome::native, std::move(*canonical)};
    case platform::ExecutableFile::missing:
      return {Outcome::missing, {}};
    case platform::ExecutableFile::unreadable:
      return {Outcome::unreadable, {}};
    default:
      return {Outcome::not_native, {}};
  }
}

}  // namespace tidewell::discovery
