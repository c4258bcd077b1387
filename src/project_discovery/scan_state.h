#pragma once
// The record of one running scan and the steps the scan and its
// recent-workspace step share. Internal to the scan.

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_listing.h"
#include "project_discovery/project_scan.h"

namespace tidewell::project_discovery::scan_detail {

// One entry of a listed folder; a folder with its full path.
struct ListedEntry {
  std::string name;
  platform::EntryKind kind;
  std::string path;  // empty unless `kind` is a folder
};

struct ScanState {
  ScanState(const std::atomic<bool>& cancel, const ScanLimits& limits, const kit::Clock& clock, std::string_view query);

  model::ProjectScanResult result;  // `projects` stays empty until the end
  std::vector<std::string> terms;
  const std::atomic<bool>& cancel;
  const ScanLimits& limits;
  const kit::Clock& clock;
  kit::Clock::Instant deadline;
  std::map<std::string, model::ProjectCandidate> candidates_by_path;
  std::size_t entries_visited = 0;
  std::size_t recent_workspace_count = 0;

  // The cancel flag is set or the deadline has passed; sets `truncated`.
  bool stopped();
  // `stopped`, or the entry or candidate budget is spent; sets `truncated`.
  bool exhausted();
  // Adds a warning unless 12 are held or an equal one is.
  void add_warning(std::string_view text);
  // Proposes one folder; the first candidate for a path wins.
  void add_candidate(std::string_view path, std::string_view source, std::string_view reason);
  // The entries of a local folder in name order, each counted against the
  // entry budget as it is read. Warns when the folder is not local or
  // cannot be listed.
  std::vector<ListedEntry> list_folder(const std::string& folder);
  // The entries of an open folder whose path is `folder`, the same way.
  std::vector<ListedEntry> read_entries(platform::FolderListing& listing, const std::string& folder);
};

// The folder is no local absolute path, or lies on a network file system
// (see platform::file_system_kind). A folder that has vanished is not on another file system:
// looking at it fails later, as it would for any unreadable folder.
bool on_other_file_system(const std::string& folder);

// The recent-workspace step: the folders named by the editors' recent
// workspaces under each storage folder.
void add_recent_workspaces(ScanState& state, const std::vector<std::filesystem::path>& storages);

inline constexpr std::string_view kWarnNotLocal = "A network or unsupported filesystem was skipped.";
inline constexpr std::string_view kWarnUnreadable = "Some selected folders or recent-workspace metadata could not be read.";

}  // namespace tidewell::project_discovery::scan_detail
