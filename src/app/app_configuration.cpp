/*
 * Builds the receiver's fixed configuration and derives values from it: the checked version and
 * updater settings, the folder for each folder kind, and the security policy served with the page.
 * served_page_policy adds script hashes only once build_context has linked the page assets.
 */
#include "app/app_configuration.h"

#include <charconv>

#include "app/receiver_icon.h"
#include "model/config.h"
#include "model/url.h"
#include "updates/update_status.h"

#ifndef TIDEWELL_UPDATE_PUBLIC_KEY
#define TIDEWELL_UPDATE_PUBLIC_KEY ""
#endif

namespace tidewell::app {
namespace {

// Three dot-separated decimal numbers without leading zeros.
bool plain_version(std::string_view text) {
  for (int part = 0; part < 3; ++part) {
    std::size_t end = part < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return false;
    std::string_view digits = text.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0') return false;
    unsigned long value = 0;
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Also rejects numbers too large for unsigned long, which from_chars reports as out of range.
    if (error != std::errc() || ptr != digits.data() + digits.size()) return false;
    text.remove_prefix(part < 2 ? end + 1 : end);
  }
  return text.empty();
}

}  // namespace

Result<AppConfiguration> build_context(const PageAssets& assets) {
  AppConfiguration configuration;
  configuration.version = updates::kCurrentVersion;
  if (!model::parse_url(configuration.development_address)) return fail("the development address does not parse");
  if (!plain_version(configuration.version)) return fail("the version does not parse");
  auto root = model::parse_url(model::kDefaultApiRoot);
  if (!root || !root->host) return fail("the default service address does not parse");
  configuration.updater_settings = {
      {"endpoints", {"https://" + *root->host + "/receiver-updates/latest.json"}},
      {"pubkey", TIDEWELL_UPDATE_PUBLIC_KEY},
      {"requireSignedVersion", true},
  };
  configuration.default_window_icon = receiver_icon();
  configuration.page_assets = &assets;
  return configuration;
}

Result<std::filesystem::path> resolve_folder(const AppConfiguration& configuration, FolderKind kind,
                                             const BaseFolders& bases) {
  const AppFolders& folders = configuration.app_folders;
  const std::optional<std::string>* entry = nullptr;
  switch (kind) {
    case FolderKind::configuration: entry = &folders.configuration; break;
    case FolderKind::data: entry = &folders.data; break;
    case FolderKind::local_data: entry = &folders.local_data; break;
    case FolderKind::cache: entry = &folders.cache; break;
    case FolderKind::log: entry = &folders.log; break;
  }
  const std::string identifier(configuration.identifier);
  // An absent entry falls back to a per-kind default under the identifier: configuration and data
  // roam, local data, cache and logs stay local.
  if (!entry->has_value()) {
    switch (kind) {
      case FolderKind::configuration:
      case FolderKind::data: return bases.roaming / identifier;
      case FolderKind::local_data:
      case FolderKind::cache: return bases.local / identifier;
      case FolderKind::log: return bases.local / identifier / "logs";
    }
  }
  const std::filesystem::path path(**entry);
  auto first = path.begin();
  // A leading "$DATA" component is swapped for the roaming base, so the default data entry
  // resolves to the roaming folder joined with com.tidewell.receiver.
  if (first != path.end() && first->string() == "$DATA") {
    std::filesystem::path resolved = bases.roaming;
    for (auto part = std::next(first); part != path.end(); ++part) resolved /= *part;
    return resolved;
  }
  if (path.is_absolute()) return path;
  // Relative paths without the "$DATA" prefix are refused rather than resolved against the working
  // folder.
  return fail("The folder entry " + **entry + " names no known folder.");
}

std::string served_page_policy(const AppConfiguration& configuration) {
  std::string policy(configuration.page_policy);
  if (configuration.page_assets == nullptr) return policy;
  std::string sources;
  for (std::string_view hash : configuration.page_assets->script_hashes) {
    sources += ' ';
    sources += hash;
  }
  constexpr std::string_view kScripts = "script-src 'self'";
  // Hashes go right after the first "script-src 'self'", e.g. "script-src 'self' 'sha256-A'"; a
  // policy without that text is served unchanged.
  if (auto at = policy.find(kScripts); at != std::string::npos) policy.insert(at + kScripts.size(), sources);
  return policy;
}

}  // namespace tidewell::app
