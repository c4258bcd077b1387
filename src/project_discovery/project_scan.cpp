#include "project_discovery/project_scan.h"

#include <algorithm>
#include <deque>
#include <set>

#include "model/json.h"
#include "model/lower_case.h"
#include "model/utf8.h"
#include "platform/file_system.h"
#include "project_discovery/folder_rules.h"
#include "project_discovery/project_candidate.h"
#include "project_discovery/scan_state.h"

namespace tidewell::project_discovery {
namespace scan_detail {

bool on_other_file_system(const std::string& folder) {
  return !is_local_absolute_path(folder) ||
         platform::file_system_kind(folder) == platform::FileSystemKind::remote;
}

ScanState::ScanState(const std::atomic<bool>& cancel_flag, const ScanLimits& scan_limits, const kit::Clock& scan_clock,
                     std::string_view query)
    : terms(query_terms(query)),
      cancel(cancel_flag),
      limits(scan_limits),
      clock(scan_clock),
      deadline(scan_clock.now() + kScanTimeLimit) {}

bool ScanState::stopped() {
  if (cancel.load() || clock.now() >= deadline) {
    result.truncated = true;
    return true;
  }
  return false;
}

bool ScanState::exhausted() {
  if (stopped()) return true;
  if (entries_visited >= limits.max_entries || candidates_by_path.size() >= limits.max_candidates) {
    result.truncated = true;
    return true;
  }
  return false;
}

void ScanState::add_warning(std::string_view text) {
  auto& warnings = result.warnings;
  if (warnings.size() >= kMaxScanWarnings) return;
  if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
  warnings.emplace_back(text);
}

void ScanState::add_candidate(std::string_view path, std::string_view source, std::string_view reason) {
  if (exhausted()) return;
  auto candidate = project_candidate(path, source, reason, source == kSourceConfigured);
  if (!candidate) return;
  if (!terms.empty()) {
    std::string haystack = model::lower_case(candidate->name + " " + candidate->path.native());
    for (const auto& term : terms) {
      if (haystack.find(term) == std::string::npos) return;
    }
  }
  std::string key = candidate->path.native();
  candidates_by_path.try_emplace(std::move(key), std::move(*candidate));
}

std::vector<ListedEntry> ScanState::list_folder(const std::string& folder) {
  std::vector<ListedEntry> entries;
  if (on_other_file_system(folder)) {
    add_warning(kWarnNotLocal);
    return entries;
  }
  auto listing = platform::FolderListing::open(folder);
  if (!listing) {
    add_warning(kWarnUnreadable);
    return entries;
  }
  platform::FolderEntry item;
  for (;;) {
    auto step = listing->next(item);
    if (step == platform::FolderListing::Step::end || exhausted()) break;
    ++entries_visited;
    if (step == platform::FolderListing::Step::entry) {
      std::string path = folder == "/" ? "/" + item.name : folder + "/" + item.name;
      entries.push_back({std::move(item.name), *item.kind, std::move(path)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace scan_detail

namespace {

using scan_detail::ListedEntry;
using scan_detail::ScanState;

constexpr std::string_view kWarnPrivateRoot = "A selected private, hidden, or unsupported folder was skipped.";
constexpr std::string_view kWarnLinkedRoot = "A network, linked, or unsupported scan root was skipped.";
constexpr std::string_view kWarnMissingRoot = "A missing or linked scan root was skipped.";
constexpr std::string_view kWarnUnresolvedRoot = "A selected scan root could not be resolved.";

struct QueuedFolder {
  std::string path;
  std::size_t level;
};

bool is_within(std::string_view path, std::string_view root) {
  auto inner = path_components(path);
  auto outer = path_components(root);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// The canonical path of a scan root, or nothing after its warning.
std::optional<std::string> checked_root(ScanState& state, const std::string& root) {
  if (!is_local_absolute_path(root) || has_skipped_component(root)) {
    state.add_warning(kWarnPrivateRoot);
    return std::nullopt;
  }
  if (!is_unlinked_local_folder(root)) {
    state.add_warning(kWarnLinkedRoot);
    return std::nullopt;
  }
  if (platform::entry_kind(root) != platform::EntryKind::folder) {
    state.add_warning(kWarnMissingRoot);
    return std::nullopt;
  }
  auto canonical = canonical_path(root);
  if (!canonical) {
    state.add_warning(kWarnUnresolvedRoot);
    return std::nullopt;
  }
  return std::move(canonical).value();
}

// The canonical path of a queued folder when it is one to list: a plain
// local folder inside the root, not seen before, without a skipped name.
std::optional<std::string> folder_to_list(const std::string& folder, const std::string& root,
                                          std::set<std::string>& visited) {
  if (platform::entry_kind(folder) != platform::EntryKind::folder) return std::nullopt;
  auto canonical = canonical_path(folder);
  if (!canonical || !is_local_drive_path(*canonical) || !is_within(*canonical, root)) return std::nullopt;
  if (!visited.insert(*canonical).second) return std::nullopt;
  if (has_skipped_component(*canonical)) return std::nullopt;
  return std::move(canonical).value();
}

void walk_root(ScanState& state, const std::string& root) {
  std::deque<QueuedFolder> queue{{root, 0}};
  std::set<std::string> visited;
  while (!queue.empty()) {
    QueuedFolder current = std::move(queue.front());
    queue.pop_front();
    if (state.exhausted()) return;
    if (scan_detail::on_other_file_system(current.path)) {
      state.add_warning(scan_detail::kWarnNotLocal);
      continue;
    }
    auto folder = folder_to_list(current.path, root, visited);
    if (!folder) continue;

    std::optional<std::string> marker;
    for (ListedEntry& entry : state.list_folder(*folder)) {
      if (state.stopped()) break;
      if (entry.kind == platform::EntryKind::symbolic_link) continue;
      if (!model::is_valid_utf8(entry.name)) continue;
      if (!marker && is_project_marker(entry.name)) marker = entry.name;
      if (entry.kind == platform::EntryKind::folder && !is_skipped_folder_name(entry.name)) {
        if (current.level >= state.limits.max_depth) {
          state.result.truncated = true;
        } else {
          queue.push_back({std::move(entry.path), current.level + 1});
        }
      }
    }

    if (marker) {
      state.add_candidate(*folder, kSourceFolder, "Project marker: " + *marker);
    } else if (folder_name_match(*folder, state.terms) != NameMatch::none) {
      state.add_candidate(*folder, kSourceFolder, "Folder name matches your search");
    }
  }
}

}  // namespace

model::ProjectScanResult scan_local_projects(const ScanRequest& request, const std::atomic<bool>& cancel,
                                             const ScanLimits& limits, const kit::Clock& clock) {
  ScanState state(cancel, limits, clock, request.query);
  for (const auto& folder : request.task_folders) {
    state.add_candidate(folder.path.native(), kSourceConfigured, "Already enabled as a task folder");
  }
  for (const auto& root : request.roots) {
    if (auto canonical = checked_root(state, root.native())) walk_root(state, *canonical);
  }
  scan_detail::add_recent_workspaces(state, request.editor_storages);

  model::ProjectScanResult result = std::move(state.result);
  result.projects.reserve(state.candidates_by_path.size());
  for (auto& [path, candidate] : state.candidates_by_path) result.projects.push_back(std::move(candidate));
  std::stable_sort(result.projects.begin(), result.projects.end(),
                   [&](const model::ProjectCandidate& a, const model::ProjectCandidate& b) {
                     return candidate_less(a, b, state.terms);
                   });
  return result;
}

std::string scan_result_json(const model::ProjectScanResult& result) {
  std::string out;
  // Candidate paths are valid UTF-8, so writing cannot fail.
  (void)model::write_into(out, [&](model::JsonWriter& w) {
    w.begin_object();
    w.key("projects");
    w.begin_array();
    for (const auto& candidate : result.projects) model::put_project_candidate(w, candidate);
    w.end_array();
    w.key("warnings");
    w.text_list(result.warnings);
    w.key("truncated");
    w.flag(result.truncated);
    w.end_object();
  });
  return out;
}

}  // namespace tidewell::project_discovery
