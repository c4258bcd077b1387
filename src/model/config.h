#pragma once
// The person's settings and the approved task folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace tidewell::model {

// An approved project folder a task may run in.
struct Workspace {
  std::string id;     // unique within the settings; a task names its folder by it
  std::string label;  // shown to the person and sent with the heartbeat
  std::filesystem::path path;

  // `id` and `label` byte for byte, `path` by components.
  friend bool operator==(const Workspace& a, const Workspace& b);
};

struct Config {
  std::string api_root;
  std::string name;
  std::vector<Workspace> workspaces;
  std::optional<std::filesystem::path> codex_path;
  std::optional<std::string> codex_model;
  std::optional<std::filesystem::path> claude_path;
  std::optional<std::filesystem::path> antigravity_path;
  std::vector<std::string> auto_approve_agents;
  bool automatic_updates = true;
  bool allow_remote_project_search = false;
  std::vector<std::filesystem::path> project_search_roots;
  bool include_recent_project_workspaces = false;
  bool paused = true;

  // All 13 members; texts byte for byte, paths by components, lists in order.
  friend bool operator==(const Config& a, const Config& b);
};

// The service address a new receiver uses.
inline constexpr std::string_view kDefaultApiRoot = "https://service.tidewell-cloud.example";

Config default_config();

inline bool config_equals(const Config& a, const Config& b) { return a == b; }
bool workspaces_equal(const std::vector<Workspace>& a, const std::vector<Workspace>& b);
bool strings_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);

// True when some entry equals `name` byte for byte.
bool contains_name(std::string_view name, const std::vector<std::string>& names);

// The first folder whose id equals `id` exactly.
const Workspace* find_named(const std::vector<Workspace>& workspaces, std::string_view id);

inline constexpr std::string_view kAutoApproveRefusal =
    "Choose each supported agent at most once for automatic approval.";

// At most one entry per supported agent name, spelled exactly.
Result<void> validate_auto_approve_agents(const std::vector<std::string>& agents);

void put_workspace(JsonWriter& w, const Workspace& workspace);
void put_config(JsonWriter& w, const Config& config);
Result<void> write_workspace(const Workspace& workspace, std::string& out);
Result<void> write_config(const Config& config, std::string& out);

Result<Workspace> workspace_from_value(const JsonValue& value);
Result<Config> config_from_value(const JsonValue& value);
// Reads settings from JSON text, refusing member names given twice.
Result<Config> read_config(std::string_view text);

}  // namespace tidewell::model
