/*
 * Turns the editors' recent-workspace records into project candidates. editor_workspace_storages
 * gives one storage path per editor under a base folder, and add_recent_workspaces lists each
 * usable storage through the shared ScanState. For each plain sub-folder it reads
 * "workspace.json", and workspace_json_folder reduces the "folder" URL found there to a local
 * absolute path, which goes to state.add_candidate. The state's cancel, deadline, entry and
 * candidate checks govern the walk, and a separate count caps how many workspaces are examined
 * across all storages together.
 */
#include "project_discovery/recent_workspaces.h"

#include "model/json.h"
#include "model/url.h"
#include "model/utf8.h"
#include "platform/folder_listing.h"
#include "project_discovery/folder_rules.h"
#include "project_discovery/project_candidate.h"
#include "project_discovery/scan_state.h"

namespace tidewell::project_discovery {

std::vector<std::filesystem::path> editor_workspace_storages(const std::optional<std::filesystem::path>& base) {
  if (!base) return {};
  std::vector<std::filesystem::path> storages;
  // This order is the visiting order, so under the shared workspace cap Code's entries are read
  // before Cursor's and Antigravity's.
  for (const char* editor : {"Code", "Cursor", "Antigravity"}) {
    storages.push_back(*base / editor / "User/workspaceStorage");
  }
  return storages;
}

std::optional<std::string> workspace_json_folder(std::string_view bytes) {
  auto value = model::parse_json(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto folder = value->find("folder");
  if (folder == value->end() || !folder->is_string()) return std::nullopt;
  auto url = model::parse_url(folder->get_ref<const std::string&>());
  if (!url || url->scheme != "file") return std::nullopt;
  if (url->host && !url->host->empty() && *url->host != "localhost") return std::nullopt;
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return std::nullopt;
  if (url->opaque_path || url->path.empty()) return std::nullopt;
  std::string path;
  // Each segment is decoded on its own and joined with '/', so the segments "home" and "a%20b"
  // give "/home/a b".
  for (const auto& segment : url->path) {
    std::string decoded = model::percent_decode(segment);
    // A decoded "/" would split the name into two; a NUL names nothing.
    if (!model::is_valid_utf8(decoded) || decoded.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
    path += '/';
    path += decoded;
  }
  if (!is_local_absolute_path(path)) return std::nullopt;
  return path;
}

namespace scan_detail {
namespace {

// A plain local folder with a usable name, reached without a link.
bool is_workspace_folder(const ListedEntry& entry) {
  if (entry.kind != platform::EntryKind::folder) return false;
  if (!model::is_valid_utf8(entry.name) || is_skipped_folder_name(entry.name)) return false;
  return is_unlinked_local_folder(entry.path);
}

// The editor storage folder exists as itself, on a local file system.
bool is_usable_storage(const std::string& storage) {
  // Both checks must pass, and a storage whose kind cannot be read is skipped.
  auto kind = platform::entry_kind(storage);
  return is_unlinked_local_folder(storage) && kind && *kind != platform::EntryKind::symbolic_link;
}

}  // namespace

void add_recent_workspaces(ScanState& state, const std::vector<std::filesystem::path>& storages) {
  for (const auto& storage_path : storages) {
    // exhausted() also marks the result truncated, so a scan already spent stops before listing
    // another storage.
    if (state.exhausted()) return;
    const std::string& storage = storage_path.native();
    if (!is_usable_storage(storage)) continue;
    for (const ListedEntry& entry : state.list_folder(storage)) {
      if (state.exhausted()) break;
      // With the cap at 128, the 129th entry sets truncated and leaves this storage. A later
      // storage is still listed, which costs entries, but it stops at its first entry.
      if (state.recent_workspace_count >= state.limits.max_recent_workspaces) {
        state.result.truncated = true;
        break;
      }
      if (!is_workspace_folder(entry)) continue;
      // Every workspace looked at counts, whatever its file holds.
      ++state.recent_workspace_count;
      auto bytes = platform::read_small_file(entry.path + "/workspace.json", kMaxWorkspaceFileBytes);
      // A workspace without a readable file is skipped, yet it stays counted.
      if (!bytes) continue;
      if (auto folder = workspace_json_folder(*bytes)) {
        // The first candidate for a path wins, so a folder that the walk found earlier keeps that
        // source.
        state.add_candidate(*folder, kSourceRecentWorkspace, "Local editor workspace metadata");
      }
    }
  }
}

}  // namespace scan_detail
}  // namespace tidewell::project_discovery
