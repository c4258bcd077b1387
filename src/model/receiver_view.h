#pragma once
// What the window sees of the receiver: one snapshot the page polls, with the
// pairing, the running task and the shared project catalog as it shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_info.h"
#include "model/approval_request.h"
#include "model/catalog.h"
#include "model/config.h"
#include "model/json.h"
#include "model/task_outbox.h"
#include "model/update_status.h"

namespace tidewell::model {

// This computer's pairing as the window shows it.
struct PairingView {
  std::string code;
  std::string expires_at;  // as the service sent it
  bool paired = false;     // the service approved the pairing

  friend bool operator==(const PairingView&, const PairingView&) = default;
};

// The running task.
struct TaskView {
  std::string id;
  std::string title;      // the task's display title
  std::string agent;      // the task's agent name
  std::string workspace;  // the label of the approved folder it runs in
  std::string status;     // "running", or "needs_approval" while an approval waits
  std::string output;     // the agent's output so far, at most 32768 bytes
  bool save_agent_history = true;
  bool auto_approve = false;                // the agent was chosen for automatic approval
  std::uint32_t auto_approved_actions = 0;  // approvals answered automatically
  std::optional<ApprovalRequest> approval;  // the one shown to the person

  friend bool operator==(const TaskView&, const TaskView&) = default;
};

// The shared project catalog as the window shows it.
struct CatalogView {
  std::vector<CatalogProject> projects;
  bool pending = false;  // an upload for the current pairing awaits its acknowledgement
  std::optional<std::string> error;

  friend bool operator==(const CatalogView&, const CatalogView&) = default;
};

struct ReceiverStateView {
  Config config;
  std::vector<AgentInfo> agents;
  bool scanning_agents = false;
  bool scanning_projects = false;
  bool loading_connection = false;  // the saved credential is still being opened
  bool has_credential = false;
  std::string connection;  // the one-line status
  std::optional<PairingView> pairing;
  std::optional<TaskView> active;
  std::optional<std::string> last_result;
  std::optional<SavedAgentSession> last_agent_session;
  std::optional<std::string> error;
  bool can_open_claude_session = false;
  bool autostart = false;
  UpdateStatus update;
  CatalogView project_catalog;

  friend bool operator==(const ReceiverStateView&, const ReceiverStateView&) = default;
};

void put_pairing_view(JsonWriter& w, const PairingView& pairing);
void put_task_view(JsonWriter& w, const TaskView& task);
void put_catalog_view(JsonWriter& w, const CatalogView& catalog);
void put_receiver_state_view(JsonWriter& w, const ReceiverStateView& view);

// The view as one compact JSON object, or "path contains invalid UTF-8
// characters" when one of its paths has no Unicode form.
Result<std::string> write_receiver_state_view(ReceiverStateView view);

}  // namespace tidewell::model
