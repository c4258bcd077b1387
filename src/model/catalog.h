#pragma once
// The project catalog shared with the service, the search answers, and the
// project candidates a scan finds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "model/json.h"

namespace tidewell::model {

// One project shared with the service.
struct CatalogProject {
  std::string id;  // the id of the candidate it was made from
  std::string name;
  std::filesystem::path path;
  std::string source;                       // "configured", "folder" or "recent_workspace"
  std::optional<std::string> workspace_id;  // the task folder with this path, if any

  // Texts byte for byte, `path` by components.
  friend bool operator==(const CatalogProject& a, const CatalogProject& b);
};

// The approved pairing a catalog, an upload or a search answer belongs to.
struct CatalogScope {
  std::string api_root;
  std::string credential_id;
  std::string device_id;

  friend bool operator==(const CatalogScope&, const CatalogScope&) = default;
};

// A catalog upload waiting for the service's acknowledgement.
struct CatalogSync {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::vector<CatalogProject> projects;  // empty withdraws the catalog
  CatalogScope scope;

  friend bool operator==(const CatalogSync&, const CatalogSync&) = default;
};

// The answer to one project search.
struct SearchReport {
  std::string status;  // "completed" or "failed"
  std::vector<CatalogProject> projects;
  std::vector<std::string> warnings;
  bool truncated = false;
  std::optional<std::string> error;

  friend bool operator==(const SearchReport&, const SearchReport&) = default;
};

// A search answer waiting for delivery, with what it was made under.
struct PendingSearchReport {
  std::string search_id;
  CatalogScope scope;
  Config config;
  SearchReport report;

  friend bool operator==(const PendingSearchReport&, const PendingSearchReport&) = default;
};

// A project folder a scan found on this computer.
struct ProjectCandidate {
  std::string id;  // name-based UUID of the folder's canonical path
  std::string name;
  std::filesystem::path path;
  std::string source;  // "configured", "folder" or "recent_workspace"
  std::string reason;  // why the folder is suggested

  friend bool operator==(const ProjectCandidate&, const ProjectCandidate&) = default;
};

// The result of one scan.
struct ProjectScanResult {
  std::vector<ProjectCandidate> projects;  // at most 100
  std::vector<std::string> warnings;       // at most 12, no repeats
  bool truncated = false;                  // a scan limit was reached

  friend bool operator==(const ProjectScanResult&, const ProjectScanResult&) = default;
};

void put_catalog_project(JsonWriter& w, const CatalogProject& project);
void put_catalog_projects(JsonWriter& w, const std::vector<CatalogProject>& projects);
void put_catalog_scope(JsonWriter& w, const CatalogScope& scope);
void put_catalog_sync(JsonWriter& w, const CatalogSync& sync);
void put_search_report(JsonWriter& w, const SearchReport& report);
void put_pending_search_report(JsonWriter& w, const PendingSearchReport& pending);
void put_project_candidate(JsonWriter& w, const ProjectCandidate& candidate);

Result<void> write_catalog_scope(const CatalogScope& scope, std::string& out);
Result<void> write_search_report(const SearchReport& report, std::string& out);
Result<void> write_project_candidate(const ProjectCandidate& candidate, std::string& out);

Result<CatalogProject> catalog_project_from_value(const JsonValue& value);
Result<std::vector<CatalogProject>> catalog_projects_from_value(const JsonValue& value);
Result<CatalogScope> catalog_scope_from_value(const JsonValue& value);
Result<CatalogSync> catalog_sync_from_value(const JsonValue& value);
Result<SearchReport> search_report_from_value(const JsonValue& value);
Result<PendingSearchReport> pending_search_report_from_value(const JsonValue& value);

// Request-body forms; they fail only on a path without a Unicode form.
Result<JsonValue> catalog_project_value(const CatalogProject& project);
Result<JsonValue> search_report_value(const SearchReport& report);

}  // namespace tidewell::model
