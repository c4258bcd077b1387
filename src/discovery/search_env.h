#pragma once
// The environment agent detection searches with, taken once per detection
// and copied into each agent's request.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_kind.h"
#include "platform/environment.h"
#include "platform/package_source.h"

namespace tidewell::discovery {

struct AgentSearchEnv {
  // The first 64 absolute entries of PATH, in order.
  std::vector<std::string> path_dirs;
  // HOME when it is set and absolute.
  std::vector<std::string> homes;
  // The user's data folder ($XDG_DATA_HOME, else ~/.local/share), where the
  // agents' own installers and desktop apps keep their files.
  std::optional<std::string> local_app_data;
  // The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
  std::optional<std::string> app_data;
  // Where the system's npm installs global packages.
  std::string system_npm_prefix = "/usr/local";
  // NPM_CONFIG_PREFIX, else npm_config_prefix.
  std::optional<std::string> npm_prefix;
  // NVM_DIR: its "versions/node" folder holds one npm prefix per Node version.
  std::optional<std::string> nvm_home;
  // CODEX_HOME.
  std::optional<std::string> codex_home;
  // WinGet and Store installations (none on this system).
  std::shared_ptr<const platform::PackageSource> packages;
};

// One agent's search: the snapshot, the executable the person chose in the
// settings (nothing: detect automatically) and the agent.
struct AgentCheckRequest {
  AgentSearchEnv env;
  std::optional<std::filesystem::path> selected;
  model::AgentKind kind = model::AgentKind::codex;
};

// Reads the variables that matter. Optional folders are absent when their
// variable is unset or empty and are otherwise taken as they are (relative
// ones only yield candidates that are never listed). Never fails.
AgentSearchEnv agent_search_env(const platform::Environment& environment = platform::process_environment());

}  // namespace tidewell::discovery
