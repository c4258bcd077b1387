#pragma once
// The one blocking operation that looks for project folders on this
// computer: the configured task folders, a breadth-first walk of the chosen
// scan roots, then the folders of the editors' recent workspaces. It never
// follows a symbolic link, never leaves a root, keeps to local file systems
// and stops at fixed limits of depth, entries read, candidates, time and
// recent workspaces.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/clock.h"
#include "model/catalog.h"
#include "model/config.h"

namespace tidewell::project_discovery {

struct ScanLimits {
  std::size_t max_depth = 4;                // deepest level queued; a root is level 0
  std::size_t max_entries = 10000;          // folder entries the whole scan may read
  std::size_t max_candidates = 100;         // candidates the scan may hold
  std::size_t max_recent_workspaces = 128;  // "workspace.json" files examined, all editors together
};

// How long one scan may walk before it stops with what it has.
inline constexpr std::chrono::seconds kScanTimeLimit{12};
// The most warnings one result holds.
inline constexpr std::size_t kMaxScanWarnings = 12;

// What the scan looks at besides its limits.
struct ScanRequest {
  std::vector<std::filesystem::path> roots = {};
  std::vector<model::Workspace> task_folders = {};
  std::vector<std::filesystem::path> editor_storages = {};
  std::string query = {};  // empty for the person's own scans
};

// Scans for projects. Never fails: unusable roots and unreadable folders
// give warnings, a scan cut short by a limit, the 12 s deadline on `clock`
// or `cancel` returns what it has with `truncated` set. `cancel` may be set
// from any thread; the scan looks at it before each candidate, each folder
// and each folder entry.
model::ProjectScanResult scan_local_projects(const ScanRequest& request, const std::atomic<bool>& cancel,
                                             const ScanLimits& limits, const kit::Clock& clock);

// The result as compact JSON: {"projects":[...],"warnings":[...],"truncated":...}.
std::string scan_result_json(const model::ProjectScanResult& result);

}  // namespace tidewell::project_discovery
