#pragma once
// Folders the person picks with the desktop's folder dialog: a task or
// search folder for the settings, or one project folder to review.

#include <optional>
#include <string>
#include <string_view>

#include "kit/clock.h"
#include "kit/result.h"
#include "model/catalog.h"
#include "model/config.h"
#include "platform/folder_dialog.h"
#include "project_discovery/scan_runner.h"

namespace tidewell::project_discovery {

inline constexpr std::string_view kReviewFolderTitle = "Choose a project folder to review";

// Lets the person pick a task folder, or with `for_search` a folder to
// search for projects, and proposes it as a task folder: a new id, the
// folder's name as label ("Project" for "/") and its canonical path.
// Nothing when the dialog was dismissed. Applies no folder rule: the
// settings are checked when saved.
Result<std::optional<model::Workspace>> choose_folder(platform::FolderDialog& dialog, bool for_search);

// The canonical path of a chosen folder, or why it cannot be used.
Result<std::string> folder_choice_result(const std::string& path);

// The candidate for a folder the person picked (hidden and tool folder
// names allowed), resolved under the scan permit within the runner's limit.
Result<model::ProjectCandidate> resolve_project_folder(const ScanRunner& runner, kit::Clock& clock,
                                                       std::string path);

}  // namespace tidewell::project_discovery
