/*
 * Reads one environment into an AgentSearchEnv: HOME and PATH entries pass only when absolute, the
 * data and config folders come from the platform helpers, and other variables are copied as they
 * are, empty ones counted as unset.
 */
#include "discovery/search_env.h"

#include "platform/folders.h"

namespace tidewell::discovery {
namespace {

constexpr std::size_t kPathEntries = 64;

std::optional<std::string> non_empty(const platform::Environment& environment, const char* name) {
  auto value = environment.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> folder_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  return folder->native();
}

}  // namespace

AgentSearchEnv agent_search_env(const platform::Environment& environment) {
  AgentSearchEnv env;
  if (auto home = non_empty(environment, "HOME"); home && home->starts_with('/')) env.homes.push_back(*home);

  if (auto path = environment.get("PATH")) {
    std::size_t start = 0;
    // Visits each ":"-separated entry, including an empty one after a final ":", until 64 absolute
    // entries are kept; "/a::b:/c" keeps "/a" and "/c".
    while (start <= path->size() && env.path_dirs.size() < kPathEntries) {
      std::size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      std::string entry = path->substr(start, end - start);
      if (entry.starts_with('/')) env.path_dirs.push_back(std::move(entry));
      start = end + 1;
    }
  }

  env.local_app_data = folder_text(platform::data_home(environment));
  env.app_data = folder_text(platform::config_home(environment));
  env.npm_prefix = non_empty(environment, "NPM_CONFIG_PREFIX");
  // The upper-case variable wins; the lower-case one is read only when it is unset or empty.
  if (!env.npm_prefix) env.npm_prefix = non_empty(environment, "npm_config_prefix");
  env.nvm_home = non_empty(environment, "NVM_DIR");
  env.codex_home = non_empty(environment, "CODEX_HOME");
  env.packages = platform::system_package_source();
  return env;
}

}  // namespace tidewell::discovery
