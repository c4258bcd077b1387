/*
 * Writes the window's state snapshot as JSON: put_receiver_state_view nests the pairing, task and
 * catalog writers here with the config, agent, approval and update writers from other headers,
 * each object's keys in a fixed order.
 */
#include "model/receiver_view.h"

namespace tidewell::model {

void put_pairing_view(JsonWriter& w, const PairingView& p) {
  w.begin_object();
  w.key("code");
  w.text(p.code);
  w.key("expiresAt");
  w.text(p.expires_at);
  w.key("paired");
  w.flag(p.paired);
  w.end_object();
}

void put_task_view(JsonWriter& w, const TaskView& t) {
  w.begin_object();
  w.key("id");
  w.text(t.id);
  w.key("title");
  w.text(t.title);
  w.key("agent");
  w.text(t.agent);
  w.key("workspace");
  w.text(t.workspace);
  w.key("status");
  w.text(t.status);
  w.key("output");
  w.text(t.output);
  w.key("saveAgentHistory");
  w.flag(t.save_agent_history);
  w.key("autoApprove");
  w.flag(t.auto_approve);
  w.key("autoApprovedActions");
  // The 32-bit counter widens to the 64-bit writer.
  w.u64(t.auto_approved_actions);
  w.key("approval");
  // The key is written even when no approval waits; put_optional decides how the absence appears.
  put_optional(w, t.approval, put_approval_request);
  w.end_object();
}

void put_catalog_view(JsonWriter& w, const CatalogView& c) {
  w.begin_object();
  w.key("projects");
  put_catalog_projects(w, c.projects);
  w.key("pending");
  w.flag(c.pending);
  w.key("error");
  w.optional_text(c.error);
  w.end_object();
}

void put_receiver_state_view(JsonWriter& w, const ReceiverStateView& v) {
  w.begin_object();
  w.key("config");
  put_config(w, v.config);
  w.key("agents");
  w.begin_array();
  // Agents are written in list order, one array element each.
  for (const auto& agent : v.agents) put_agent_info(w, agent);
  w.end_array();
  w.key("scanningAgents");
  w.flag(v.scanning_agents);
  w.key("scanningProjects");
  w.flag(v.scanning_projects);
  w.key("loadingConnection");
  w.flag(v.loading_connection);
  w.key("hasCredential");
  w.flag(v.has_credential);
  w.key("connection");
  // The status line passes through unchanged as free text.
  w.text(v.connection);
  w.key("pairing");
  put_optional(w, v.pairing, put_pairing_view);
  w.key("active");
  put_optional(w, v.active, put_task_view);
  w.key("lastResult");
  w.optional_text(v.last_result);
  w.key("lastAgentSession");
  put_optional(w, v.last_agent_session, put_saved_agent_session);
  w.key("error");
  w.optional_text(v.error);
  w.key("canOpenClaudeSession");
  w.flag(v.can_open_claude_session);
  w.key("autostart");
  w.flag(v.autostart);
  w.key("update");
  put_update_status(w, v.update);
  w.key("projectCatalog");
  put_catalog_view(w, v.project_catalog);
  w.end_object();
}

// Takes the view by value and writes into a fresh string, so a failure returns no partial text;
// any failure comes from write_into.
Result<std::string> write_receiver_state_view(ReceiverStateView view) {
  std::string out;
  auto written = write_into(out, [&](JsonWriter& w) { put_receiver_state_view(w, view); });
  if (!written) return written.failure();
  return out;
}

}  // namespace tidewell::model
