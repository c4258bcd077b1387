/*
 * Converts the catalog records to and from JSON in three ways. The put_* functions stream a record
 * through a JsonWriter, the *_from_value functions read one back from a parsed JsonValue with a
 * RecordReader, and the *_value functions build a JsonValue tree for request bodies. The writers
 * and readers nest, so a PendingSearchReport pulls in its scope, config and report. Each key name
 * a put_* function writes is the one its reader asks for, so a written record reads back.
 */
#include "model/catalog.h"

#include "model/paths.h"

namespace tidewell::model {

// Paths go through same_path while every other field is compared exactly, so two projects differ
// whenever any text differs by a byte.
bool operator==(const CatalogProject& a, const CatalogProject& b) {
  return a.id == b.id && a.name == b.name && same_path(a.path, b.path) && a.source == b.source &&
         a.workspace_id == b.workspace_id;
}

void put_catalog_project(JsonWriter& w, const CatalogProject& p) {
  w.begin_object();
  w.key("id");
  w.text(p.id);
  w.key("name");
  w.text(p.name);
  w.key("path");
  w.path(p.path);
  w.key("source");
  w.text(p.source);
  w.key("workspaceId");
  w.optional_text(p.workspace_id);
  w.end_object();
}

void put_catalog_projects(JsonWriter& w, const std::vector<CatalogProject>& projects) {
  w.begin_array();
  for (const auto& p : projects) put_catalog_project(w, p);
  w.end_array();
}

void put_catalog_scope(JsonWriter& w, const CatalogScope& s) {
  w.begin_object();
  w.key("apiRoot");
  w.text(s.api_root);
  w.key("credentialId");
  w.text(s.credential_id);
  w.key("deviceId");
  w.text(s.device_id);
  w.end_object();
}

void put_catalog_sync(JsonWriter& w, const CatalogSync& s) {
  w.begin_object();
  w.key("operationId");
  w.text(s.operation_id);
  w.key("sequence");
  w.u64(s.sequence);
  w.key("projects");
  put_catalog_projects(w, s.projects);
  w.key("scope");
  put_catalog_scope(w, s.scope);
  w.end_object();
}

void put_search_report(JsonWriter& w, const SearchReport& r) {
  w.begin_object();
  w.key("status");
  w.text(r.status);
  w.key("projects");
  put_catalog_projects(w, r.projects);
  w.key("warnings");
  w.text_list(r.warnings);
  w.key("truncated");
  w.flag(r.truncated);
  w.key("error");
  w.optional_text(r.error);
  w.end_object();
}

void put_pending_search_report(JsonWriter& w, const PendingSearchReport& p) {
  w.begin_object();
  w.key("searchId");
  w.text(p.search_id);
  w.key("scope");
  put_catalog_scope(w, p.scope);
  w.key("config");
  // The whole config is nested, so a pending report keeps the settings it was made under, and
  // config_from_value reads them back.
  put_config(w, p.config);
  w.key("report");
  put_search_report(w, p.report);
  w.end_object();
}

void put_project_candidate(JsonWriter& w, const ProjectCandidate& c) {
  w.begin_object();
  w.key("id");
  w.text(c.id);
  w.key("name");
  w.text(c.name);
  w.key("path");
  w.path(c.path);
  w.key("source");
  w.text(c.source);
  w.key("reason");
  w.text(c.reason);
  w.end_object();
}

// Each wrapper hands a lambda to write_into, which fills `out` and returns its Result.
Result<void> write_catalog_scope(const CatalogScope& scope, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_catalog_scope(w, scope); });
}

Result<void> write_search_report(const SearchReport& report, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_search_report(w, report); });
}

Result<void> write_project_candidate(const ProjectCandidate& candidate, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_project_candidate(w, candidate); });
}

Result<CatalogProject> catalog_project_from_value(const JsonValue& value) {
  CatalogProject out;
  // The count given to the reader equals the number of keys read below, five here.
  RecordReader r(value, "CatalogProject", 5);
  r.required("id", out.id, read_text);
  r.required("name", out.name, read_text);
  r.required("path", out.path, read_path);
  r.required("source", out.source, read_text);
  // Only workspaceId is read with optional here; the other four use required.
  r.optional("workspaceId", out.workspace_id, read_text);
  // The reader's state is checked only after every field is read; on failure the partly filled
  // record is dropped and the reader's failure is returned.
  if (!r.ok()) return r.failure();
  return out;
}

Result<std::vector<CatalogProject>> catalog_projects_from_value(const JsonValue& value) {
  return read_list(value, catalog_project_from_value);
}

Result<CatalogScope> catalog_scope_from_value(const JsonValue& value) {
  CatalogScope out;
  RecordReader r(value, "CatalogScope", 3);
  r.required("apiRoot", out.api_root, read_text);
  r.required("credentialId", out.credential_id, read_text);
  r.required("deviceId", out.device_id, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<CatalogSync> catalog_sync_from_value(const JsonValue& value) {
  CatalogSync out;
  RecordReader r(value, "CatalogSync", 4);
  r.required("operationId", out.operation_id, read_text);
  // sequence is read as an unsigned 64-bit number, matching the field's type.
  r.required("sequence", out.sequence, read_u64);
  r.required("projects", out.projects, catalog_projects_from_value);
  r.required("scope", out.scope, catalog_scope_from_value);
  if (!r.ok()) return r.failure();
  return out;
}

Result<SearchReport> search_report_from_value(const JsonValue& value) {
  SearchReport out;
  RecordReader r(value, "SearchReport", 5);
  r.required("status", out.status, read_text);
  r.required("projects", out.projects, catalog_projects_from_value);
  r.required("warnings", out.warnings, read_text_list);
  r.required("truncated", out.truncated, read_flag);
  r.optional("error", out.error, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<PendingSearchReport> pending_search_report_from_value(const JsonValue& value) {
  PendingSearchReport out;
  RecordReader r(value, "PendingSearchReport", 4);
  r.required("searchId", out.search_id, read_text);
  r.required("scope", out.scope, catalog_scope_from_value);
  r.required("config", out.config, config_from_value);
  r.required("report", out.report, search_report_from_value);
  if (!r.ok()) return r.failure();
  return out;
}

Result<JsonValue> catalog_project_value(const CatalogProject& p) {
  // The path is converted first because it is the only field that can fail; on failure no object
  // is built and the error goes up.
  auto path = path_value(p.path);
  if (!path) return path.failure();
  JsonValue v = JsonValue::object();
  v["id"] = p.id;
  v["name"] = p.name;
  v["path"] = std::move(path).value();
  v["source"] = p.source;
  // An absent workspace id is written as an explicit JSON null, so the key is always present.
  v["workspaceId"] = p.workspace_id ? JsonValue(*p.workspace_id) : JsonValue(nullptr);
  return v;
}

Result<JsonValue> search_report_value(const SearchReport& r) {
  JsonValue projects = JsonValue::array();
  // A single project whose path cannot be converted fails the whole report instead of being
  // skipped.
  for (const auto& p : r.projects) {
    auto value = catalog_project_value(p);
    if (!value) return value.failure();
    projects.push_back(std::move(value).value());
  }
  JsonValue v = JsonValue::object();
  v["status"] = r.status;
  v["projects"] = std::move(projects);
  // warnings and truncated are assigned directly, through JsonValue's conversions from a string
  // list and a bool.
  v["warnings"] = r.warnings;
  v["truncated"] = r.truncated;
  // As with workspaceId, a missing error becomes null rather than an absent key.
  v["error"] = r.error ? JsonValue(*r.error) : JsonValue(nullptr);
  return v;
}

}  // namespace tidewell::model
