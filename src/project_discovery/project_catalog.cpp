/*
 * Converts scan candidates into catalog records and supports the stored catalog: comparing two
 * project lists, resetting all catalog state, and measuring an upload body, which is written in
 * full to be measured.
 */
#include "project_discovery/project_catalog.h"

#include "model/json.h"
#include "model/paths.h"

namespace tidewell::project_discovery {

model::CatalogProject catalog_project_from_candidate(const model::ProjectCandidate& candidate,
                                                     const std::vector<model::Workspace>& task_folders) {
  // workspace_id starts empty and is set only on a path match.
  model::CatalogProject project{candidate.id, candidate.name, candidate.path, candidate.source, std::nullopt};
  for (const auto& folder : task_folders) {
    // The first task folder with the same path wins; later folders with that path are ignored.
    if (model::same_path(folder.path, candidate.path)) {
      project.workspace_id = folder.id;
      break;
    }
  }
  return project;
}

bool catalog_projects_equal(const std::vector<model::CatalogProject>& a, const std::vector<model::CatalogProject>& b) {
  return a == b;  // by length, then pairwise with the record's own equality
}

void reset_project_catalog_state(model::Persisted& state) {
  state.project_catalog.clear();
  state.project_catalog_scope.reset();
  state.project_catalog_sync.reset();
  state.pending_project_search_report.reset();
  state.project_catalog_sequence = 0;
}

Result<std::size_t> catalog_upload_size(std::string_view operation_id, std::uint64_t sequence,
                                        const std::vector<model::CatalogProject>& projects) {
  std::string body;
  auto written = model::write_into(body, [&](model::JsonWriter& w) {
    w.begin_object();
    w.key("operationId");
    w.text(operation_id);
    w.key("sequence");
    w.u64(sequence);
    w.key("projects");
    model::put_catalog_projects(w, projects);
    w.end_object();
  });
  // The body is built and then dropped; only its length is returned.
  if (!written) return written.failure();
  return body.size();
}

}  // namespace tidewell::project_discovery
