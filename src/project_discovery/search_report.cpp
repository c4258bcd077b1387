#include "project_discovery/search_report.h"

#include <algorithm>
#include <string>

#include "project_discovery/project_catalog.h"

namespace tidewell::project_discovery {
namespace {

// The report's JSON length; a path without a Unicode form (never in a
// candidate) counts as too long, so such a project goes first.
std::size_t json_size(const model::SearchReport& report) {
  std::string text;
  if (!model::write_search_report(report, text)) return kMaxCatalogBodyBytes + 1;
  return text.size();
}

}  // namespace

model::SearchReport build_search_report(model::ProjectScanResult scan,
                                        const std::vector<model::Workspace>& task_folders) {
  model::SearchReport report;
  report.status = "completed";
  for (const auto& candidate : scan.projects) {
    report.projects.push_back(catalog_project_from_candidate(candidate, task_folders));
  }
  report.warnings = std::move(scan.warnings);
  report.truncated = scan.truncated;
  while (json_size(report) > kMaxCatalogBodyBytes && !report.projects.empty()) {
    report.projects.pop_back();
    report.truncated = true;
    auto& warnings = report.warnings;
    if (std::find(warnings.begin(), warnings.end(), kSearchSizeWarning) == warnings.end()) {
      warnings.emplace_back(kSearchSizeWarning);
    }
  }
  return report;
}

}  // namespace tidewell::project_discovery
