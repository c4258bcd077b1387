#pragma once
// The bodies of the window's project commands: scanning for projects,
// sharing or withdrawing the project catalog, and picking one project
// folder to review. Each takes the state lock only briefly, never across a
// scan, a dialog or a folder resolution.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/clock.h"
#include "kit/result.h"
#include "model/catalog.h"
#include "platform/folder_dialog.h"
#include "project_discovery/scan_runner.h"
#include "worker/shared.h"

namespace tidewell::worker {

// Why a project command cannot run now (an update installs, or a request,
// task, scan, credential opening or undelivered result is under way), or
// nothing. Call with the lock held.
std::optional<std::string> project_busy_reason(const ReceiverState& state);

// Scans up to five absolute roots, the task folders and, with
// `include_recent`, the editors' recent workspaces; keeps a successful
// result as the one sharing picks from.
Result<model::ProjectScanResult> scan_projects(Shared& shared, const project_discovery::ScanRunner& runner,
                                               kit::Clock& clock, std::vector<std::filesystem::path> roots,
                                               bool include_recent);

// Queues the projects `project_ids` of the last scan as the catalog upload
// for the current pairing (an empty list withdraws the catalog), saved in
// the state file before it returns.
Result<void> queue_catalog_sync(Shared& shared, const std::vector<std::string>& project_ids);

// Lets the person pick one project folder and adds its candidate to the
// last scan (replacing the entry of the same folder). Nothing when the
// dialog was dismissed.
Result<std::optional<model::ProjectCandidate>> choose_project_folder(Shared& shared,
                                                                     const project_discovery::ScanRunner& runner,
                                                                     kit::Clock& clock,
                                                                     platform::FolderDialog& dialog);

}  // namespace tidewell::worker
