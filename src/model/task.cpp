/*
 * Reads a service task from JSON, checking only the type of each member.
 */
#include "model/task.h"

namespace tidewell::model {

Result<Task> parse_task(const JsonValue& value) {
  Task out;
  // The order of these calls is the order of values in the array form; members after status may be
  // left off its end, and defaulted members keep their initial values when absent.
  RecordReader r(value, "Task", 7, 11);
  r.required("id", out.id, read_text);
  r.defaulted("title", out.title, read_text);
  r.required("agent", out.agent, read_text);
  r.required("workspaceId", out.workspace_id, read_text);
  r.required("prompt", out.prompt, read_text);
  r.defaulted("saveAgentHistory", out.save_agent_history, read_flag);
  r.required("status", out.status, read_text);
  r.defaulted("output", out.output, read_text);
  r.optional("error", out.error, read_text);
  r.defaulted("cancelRequested", out.cancel_requested, read_flag);
  r.optional("claimToken", out.claim_token, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

}  // namespace tidewell::model
