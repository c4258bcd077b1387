#pragma once
// Turning scan candidates into shared catalog projects, and the operations
// on the stored catalog records that sharing, pairing and the worker use.

#include <cstddef>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "model/catalog.h"
#include "model/config.h"
#include "model/persisted.h"

namespace tidewell::project_discovery {

// The most projects one catalog upload or selection holds.
inline constexpr std::size_t kMaxCatalogProjects = 100;
// The largest catalog upload body and search report, in bytes of JSON.
inline constexpr std::size_t kMaxCatalogBodyBytes = 262144;

// The catalog project made from a candidate: its id, name, path and source,
// and the id of the first task folder with the same path (compared by
// components), if any.
model::CatalogProject catalog_project_from_candidate(const model::ProjectCandidate& candidate,
                                                     const std::vector<model::Workspace>& task_folders);

// Same length and equal entries in order: texts byte for byte, paths by
// components.
bool catalog_projects_equal(const std::vector<model::CatalogProject>& a, const std::vector<model::CatalogProject>& b);

// Forgets the catalog, its scope, a queued upload and a kept search answer,
// and starts the upload sequence again. Saves nothing.
void reset_project_catalog_state(model::Persisted& state);

// The length of the upload body {"operationId","sequence","projects"} as
// compact JSON; fails only for a path without a Unicode form.
Result<std::size_t> catalog_upload_size(std::string_view operation_id, std::uint64_t sequence,
                                        const std::vector<model::CatalogProject>& projects);

}  // namespace tidewell::project_discovery
