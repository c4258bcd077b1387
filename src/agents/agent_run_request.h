#pragma once
// What the task worker hands to one agent run.

#include <filesystem>
#include <optional>
#include <string>

#include "model/agent_kind.h"

namespace tidewell::agents {

struct AgentRunRequest {
  // The usable detected executable of the task's agent.
  std::filesystem::path executable;
  // The approved project folder as stored (its canonical form); the agent's
  // working folder.
  std::filesystem::path workspace;
  // The task prompt.
  std::string prompt;
  // The task's display title; Claude Code's session name when history is kept.
  std::string session_name;
  // The model setting for Codex tasks; absent for the other kinds.
  std::optional<std::string> codex_model;
  // Whether the agent keeps the task in its own history.
  bool save_agent_history = false;
  model::AgentKind kind = model::AgentKind::codex;
};

}  // namespace tidewell::agents
