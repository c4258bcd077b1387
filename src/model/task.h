#pragma once
// A task as the service sends it.

#include <optional>
#include <string>

namespace tidewell::model {

struct Task {
  std::string id;
  std::string title;  // may be empty
  std::string agent;  // "codex", "claude" or "antigravity" to be runnable
  std::string workspace_id;
  std::string prompt;
  bool save_agent_history = true;
  std::string status;  // only "running" tasks run
  std::string output;
  std::optional<std::string> error;
  bool cancel_requested = false;
  std::optional<std::string> claim_token;  // proof of this receiver's claim

  friend bool operator==(const Task&, const Task&) = default;
};

}  // namespace tidewell::model
