#pragma once
// A task as the service sends it.

#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"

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

// Reads a task from its object form, or from its array form of 7 to 11
// values (`id` to `status` always given; later members may be left off the
// end and take their defaults). Types only: what the texts say is checked by
// the code that uses them.
Result<Task> parse_task(const JsonValue& value);

// "completed", "failed" or "cancelled": the service holds the task's result.
inline bool is_final_task_status(std::string_view status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

}  // namespace tidewell::model
