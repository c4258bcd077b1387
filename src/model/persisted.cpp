/*
 * Serializes and reads the whole persisted receiver state as one JSON record; the writer and the
 * reader list the same eleven keys in the same order, which is also the order of values in the
 * array form the reader accepts.
 */
#include "model/persisted.h"

namespace tidewell::model {
namespace {

// Every key is written, including those whose optional value is absent, so rereading the text
// restores each member.
void put_persisted(JsonWriter& w, const Persisted& s) {
  w.begin_object();
  w.key("config");
  put_config(w, s.config);
  w.key("pairing");
  put_optional(w, s.pairing, put_pairing);
  w.key("pendingClaim");
  w.optional_text(s.pending_claim);
  w.key("receipt");
  put_optional(w, s.receipt, put_receipt);
  w.key("pendingReport");
  put_optional(w, s.pending_report, put_report);
  w.key("lastAgentSession");
  put_optional(w, s.last_agent_session, put_saved_agent_session);
  w.key("projectCatalog");
  put_catalog_projects(w, s.project_catalog);
  w.key("projectCatalogScope");
  put_optional(w, s.project_catalog_scope, put_catalog_scope);
  w.key("projectCatalogSync");
  put_optional(w, s.project_catalog_sync, put_catalog_sync);
  w.key("projectCatalogSequence");
  w.u64(s.project_catalog_sequence);
  w.key("pendingProjectSearchReport");
  put_optional(w, s.pending_project_search_report, put_pending_search_report);
  w.end_object();
}

}  // namespace

// Only config differs from a default-constructed Persisted; the sequence stays 0, and every
// optional and the catalog stay empty.
Persisted default_persisted() {
  Persisted s;
  s.config = default_config();
  return s;
}

Result<void> write_persisted(const Persisted& state, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_persisted(w, state); });
}

Result<Persisted> read_persisted_json(std::string_view bytes) {
  auto value = parse_json(bytes);
  // A text that is not JSON fails before any member is read.
  if (!value) return value.failure();
  // Starts from default values, so a missing defaulted member leaves an empty catalog and sequence
  // 0; config has no fallback and must be present.
  Persisted out;
  // The array form may stop after its first five values.
  RecordReader r(*value, "Persisted", 5, 11);
  r.required("config", out.config, config_from_value);
  r.optional("pairing", out.pairing, pairing_from_value);
  r.optional("pendingClaim", out.pending_claim, read_text);
  r.optional("receipt", out.receipt, receipt_from_value);
  r.optional("pendingReport", out.pending_report, report_from_value);
  r.optional("lastAgentSession", out.last_agent_session, saved_agent_session_from_value);
  r.defaulted("projectCatalog", out.project_catalog, catalog_projects_from_value);
  r.optional("projectCatalogScope", out.project_catalog_scope, catalog_scope_from_value);
  r.optional("projectCatalogSync", out.project_catalog_sync, catalog_sync_from_value);
  r.defaulted("projectCatalogSequence", out.project_catalog_sequence, read_u64);
  r.optional("pendingProjectSearchReport", out.pending_project_search_report,
             pending_search_report_from_value);
  if (!r.ok()) return r.failure();
  return out;
}

}  // namespace tidewell::model
