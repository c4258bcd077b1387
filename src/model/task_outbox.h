#pragma once
// The records that carry one claimed task to its confirmed result: the
// receipt, the report, and the agent session kept from the last task.

#include <filesystem>
#include <optional>
#include <string>

#include "model/json.h"

namespace tidewell::model {

// Kept from the claim until the service confirms the task's final report.
struct Receipt {
  std::string task_id;
  std::string claim_token;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// A task's status and result as told to the service. Final statuses are
// "completed", "failed" and "cancelled"; progress reports say "running" or
// "needs_approval" with an empty output.
struct Report {
  std::string claim_token;
  std::string status;
  std::string output;
  std::optional<std::string> error;

  friend bool operator==(const Report&, const Report&) = default;
};

// The agent session of the last completed task, kept for the person.
struct SavedAgentSession {
  std::string task_id;
  std::optional<std::string> title;
  std::string session_id;
  std::filesystem::path executable;
  std::filesystem::path workspace;

  // Texts byte for byte, paths by components.
  friend bool operator==(const SavedAgentSession& a, const SavedAgentSession& b);
};

// The status of a task's view when it starts.
inline std::string running_status() { return "running"; }

void put_receipt(JsonWriter& w, const Receipt& receipt);
void put_report(JsonWriter& w, const Report& report);
void put_saved_agent_session(JsonWriter& w, const SavedAgentSession& session);

Result<Receipt> receipt_from_value(const JsonValue& value);
Result<Report> report_from_value(const JsonValue& value);
Result<SavedAgentSession> saved_agent_session_from_value(const JsonValue& value);

// The body of a task report request.
JsonValue report_value(const Report& report);

}  // namespace tidewell::model
