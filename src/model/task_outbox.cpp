/*
 * Turns the three task records into JSON and back. The put_ functions write a fixed key order
 * through a JsonWriter. The _from_value functions read the same keys through a RecordReader and
 * check its state once, after every field has been read. report_value builds the Report shape as a
 * JsonValue tree for a request body, with the same four keys that put_report writes.
 */
#include "model/task_outbox.h"

#include "model/paths.h"

namespace tidewell::model {

bool operator==(const SavedAgentSession& a, const SavedAgentSession& b) {
  return a.task_id == b.task_id && a.title == b.title && a.session_id == b.session_id &&
         same_path(a.executable, b.executable) && same_path(a.workspace, b.workspace);
}

void put_receipt(JsonWriter& w, const Receipt& receipt) {
  w.begin_object();
  w.key("taskId");
  w.text(receipt.task_id);
  w.key("claimToken");
  w.text(receipt.claim_token);
  w.end_object();
}

void put_report(JsonWriter& w, const Report& report) {
  w.begin_object();
  w.key("claimToken");
  w.text(report.claim_token);
  w.key("status");
  w.text(report.status);
  w.key("output");
  w.text(report.output);
  w.key("error");
  w.optional_text(report.error);
  w.end_object();
}

void put_saved_agent_session(JsonWriter& w, const SavedAgentSession& s) {
  w.begin_object();
  w.key("taskId");
  w.text(s.task_id);
  w.key("title");
  w.optional_text(s.title);
  w.key("sessionId");
  w.text(s.session_id);
  w.key("executable");
  w.path(s.executable);
  w.key("workspace");
  w.path(s.workspace);
  w.end_object();
}

Result<Receipt> receipt_from_value(const JsonValue& value) {
  Receipt out;
  RecordReader r(value, "Receipt", 2);
  r.required("taskId", out.task_id, read_text);
  r.required("claimToken", out.claim_token, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<Report> report_from_value(const JsonValue& value) {
  Report out;
  RecordReader r(value, "Report", 4);
  r.required("claimToken", out.claim_token, read_text);
  r.required("status", out.status, read_text);
  r.required("output", out.output, read_text);
  // Read with optional, as is the title below, so a body without this key still parses and leaves
  // the field empty.
  r.optional("error", out.error, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<SavedAgentSession> saved_agent_session_from_value(const JsonValue& value) {
  SavedAgentSession out;
  RecordReader r(value, "SavedAgentSession", 5);
  r.required("taskId", out.task_id, read_text);
  r.optional("title", out.title, read_text);
  r.required("sessionId", out.session_id, read_text);
  r.required("executable", out.executable, read_path);
  r.required("workspace", out.workspace, read_path);
  if (!r.ok()) return r.failure();
  return out;
}

JsonValue report_value(const Report& report) {
  JsonValue body = JsonValue::object();
  body["claimToken"] = report.claim_token;
  body["status"] = report.status;
  body["output"] = report.output;
  // An absent error becomes JSON null rather than a missing key, so the request body always
  // carries all four keys.
  body["error"] = report.error ? JsonValue(*report.error) : JsonValue(nullptr);
  return body;
}

}  // namespace tidewell::model
