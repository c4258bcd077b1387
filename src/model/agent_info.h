#pragma once
// What agent detection found out about one agent, as the window lists it.

#include <filesystem>
#include <optional>
#include <string>

#include "model/json.h"

namespace tidewell::model {

struct AgentInfo {
  std::string agent;   // "codex", "claude" or "antigravity"
  std::string status;  // "detected" when a usable executable was found
  std::optional<std::filesystem::path> path;
  std::optional<std::string> version;
  std::string auth_status;  // "sign_in_required" when the agent needs a sign-in
  std::optional<std::string> message;
  std::optional<std::string> source;

  friend bool operator==(const AgentInfo&, const AgentInfo&) = default;
};

void put_agent_info(JsonWriter& w, const AgentInfo& info);

}  // namespace tidewell::model
