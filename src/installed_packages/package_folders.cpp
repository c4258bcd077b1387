/*
 * Finds an agent's WinGet folders by name prefix through version_folders, and filters the install
 * folders a package source reports for a Store family, checking the family name first and then
 * each reported path before keeping it.
 */
#include "installed_packages/package_folders.h"

#include "installed_packages/version_folders.h"
#include "model/paths.h"
#include "model/utf8.h"

namespace tidewell::installed_packages {
namespace {

constexpr std::size_t kFamilyNameUnits = 64;
constexpr std::size_t kStorePackages = 32;

// The number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16_units(std::string_view text) {
  // Code points above 0xFFFF count twice, as a surrogate pair: "a" followed by one emoji gives 3.
  std::size_t units = 0;
  std::size_t pos = 0;
  while (auto c = model::next_char(text, pos)) units += *c > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

std::optional<std::string_view> winget_package_prefix(model::AgentKind kind) {
  switch (kind) {
    case model::AgentKind::codex:
      return "OpenAI.Codex_";
    case model::AgentKind::claude:
      return "Anthropic.ClaudeCode_";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> winget_package_folders(const std::string& folder, model::AgentKind kind) {
  auto prefix = winget_package_prefix(kind);
  if (!prefix) return {};
  // Such names never parse as versions, so these folders end up ordered by name, the larger bytes
  // first.
  return version_folders(
      folder, [&](std::string_view name) { return model::is_valid_utf8(name) && name.starts_with(*prefix); });
}

std::vector<std::string> store_package_paths(const platform::PackageSource& source, std::string_view family) {
  if (family.empty() || family.find('\0') != std::string_view::npos || !model::is_valid_utf8(family) ||
      utf16_units(family) > kFamilyNameUnits) {
    return {};
  }
  auto reported = source.store_install_folders(family);
  // A report of more than 32 is dropped whole, not cut down to 32.
  if (reported.empty() || reported.size() > kStorePackages) return {};
  std::vector<std::string> paths;
  for (auto& path : reported) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos || !model::is_valid_utf8(path))
      continue;
    bool listed = false;
    // Keeps the first of any paths model::same_path calls equal, in the reported order.
    for (const auto& kept : paths) listed = listed || model::same_path(kept, path);
    if (!listed) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace tidewell::installed_packages
