#pragma once
// The answer to one of the service's project searches, made from a scan.

#include <string_view>
#include <vector>

#include "model/catalog.h"
#include "model/config.h"

namespace tidewell::project_discovery {

inline constexpr std::string_view kSearchSizeWarning =
    "Some matches were omitted because the search result reached its size limit.";

// A "completed" report with one catalog project per candidate, in the
// scan's order, and the scan's warnings and truncation. While its JSON is
// longer than 262144 bytes the last project is dropped, the report marked
// truncated and the size warning added once.
model::SearchReport build_search_report(model::ProjectScanResult scan,
                                        const std::vector<model::Workspace>& task_folders);

}  // namespace tidewell::project_discovery
