#include "project_discovery/project_scan.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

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
  if (on_other_file_system(folder)) {
    add_warning(kWarnNotLocal);
    return {};
  }
  auto listing = platform::FolderListing::open(folder);
  if (!listing) {
    add_warning(kWarnUnreadable);
    return {};
  }
  return read_entries(*listing, folder);
}

std::vector<ListedEntry> ScanState::read_entries(platform::FolderListing& listing, const std::string& folder) {
  std::vector<ListedEntry> entries;
  platform::FolderEntry item;
  for (;;) {
    auto step = listing.next(item);
    if (step == platform::FolderListing::Step::end || exhausted()) break;
    ++entries_visited;
    if (step == platform::FolderListing::Step::entry) {
      std::string path;
      if (item.kind == platform::EntryKind::folder) path = folder == "/" ? "/" + item.name : folder + "/" + item.name;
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

// A listed folder whose subfolders wait in the queue. Its descriptor stays
// open while few are held; the others are closed after their listing and
// opened again, relative to their own parent, when their first subfolder
// comes up. Every folder of a walk is reached from the root's descriptor
// one name at a time, so no symbolic link on the way is ever followed.
struct ParentFolder {
  std::shared_ptr<ParentFolder> parent;  // none for the root
  std::string name;                      // its name inside `parent`
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<platform::FolderListing> listing;
  std::size_t* kept_count = nullptr;  // set while the listing is one of the walk's kept ones

  ParentFolder(std::shared_ptr<ParentFolder> above, std::string own_name, const platform::FolderListing& opened)
      : parent(std::move(above)), name(std::move(own_name)), device(opened.device()), inode(opened.inode()) {}
  ParentFolder(const ParentFolder&) = delete;
  ParentFolder& operator=(const ParentFolder&) = delete;
  ~ParentFolder() {
    if (kept_count != nullptr) --*kept_count;
  }

  // The open folder, opened again when it was closed; nothing when it has
  // gone or another folder has taken its place meanwhile.
  platform::FolderListing* reach() {
    if (listing) return &*listing;
    if (!parent) return nullptr;
    platform::FolderListing* above = parent->reach();
    if (above == nullptr) return nullptr;
    auto opened = above->open_inside(name);
    if (!opened || opened->device() != device || opened->inode() != inode) return nullptr;
    listing = std::move(*opened);
    return &*listing;
  }

  // Closes the folders on the way up from `from` that were opened again
  // for it and that `to` does not reach through.
  static void release_left(ParentFolder* from, const ParentFolder* to) {
    for (; from != nullptr; from = from->parent.get()) {
      bool shared = false;
      for (const ParentFolder* up = to; up != nullptr && !shared; up = up->parent.get()) shared = up == from;
      if (shared) return;
      if (from->kept_count == nullptr && from->parent) from->listing.reset();
    }
  }
};

// Listed folders kept open for their subfolders, at most, in one walk.
constexpr std::size_t kFoldersKeptOpen = 256;

struct QueuedFolder {
  std::string path;  // canonical: the parent's canonical path and the name
  std::size_t level;
  std::shared_ptr<ParentFolder> parent;  // none for the root
  std::string name;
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

// The canonical path of the root when it is one to list: a plain local
// folder, without a skipped name.
std::optional<std::string> root_to_list(const std::string& folder, const std::string& root) {
  if (platform::entry_kind(folder) != platform::EntryKind::folder) return std::nullopt;
  auto canonical = canonical_path(folder);
  if (!canonical || !is_local_drive_path(*canonical) || !is_within(*canonical, root)) return std::nullopt;
  if (has_skipped_component(*canonical)) return std::nullopt;
  return std::move(canonical).value();
}

// Opens the root of a walk, or nothing after its warning.
std::optional<platform::FolderListing> open_root(ScanState& state, const std::string& root) {
  if (scan_detail::on_other_file_system(root)) {
    state.add_warning(scan_detail::kWarnNotLocal);
    return std::nullopt;
  }
  auto folder = root_to_list(root, root);
  if (!folder) return std::nullopt;
  if (scan_detail::on_other_file_system(*folder)) {
    state.add_warning(scan_detail::kWarnNotLocal);
    return std::nullopt;
  }
  auto listing = platform::FolderListing::open(*folder);
  if (!listing) state.add_warning(scan_detail::kWarnUnreadable);
  return listing;
}

// Opens a queued folder below the root, relative to its parent, when it is
// one to list: a plain local folder. Its canonical path is its parent's
// with its name: no link leads to it, and no other path. Its parent's path
// passed every rule and its name is no skipped one, so only the name and
// the length are left to look at. The file system is looked at again only
// where the device changes.
std::optional<platform::FolderListing> open_queued(ScanState& state, const QueuedFolder& queued) {
  if (queued.path.size() > max_path_bytes || !is_local_path_name(queued.name)) {
    state.add_warning(scan_detail::kWarnNotLocal);
    return std::nullopt;
  }
  platform::FolderListing* parent = queued.parent->reach();
  if (parent == nullptr) return std::nullopt;
  auto opened = parent->open_inside(queued.name);
  if (!opened && opened.error() == platform::FolderListing::OpenFailure::not_a_folder) return std::nullopt;
  if (!opened || opened->device() != parent->device()) {
    auto kind = platform::file_system_kind(queued.path);
    if (kind == platform::FileSystemKind::remote) {
      state.add_warning(scan_detail::kWarnNotLocal);
      return std::nullopt;
    }
    if (kind != platform::FileSystemKind::local) return std::nullopt;
  }
  if (!opened) {
    state.add_warning(scan_detail::kWarnUnreadable);
    return std::nullopt;
  }
  return std::move(*opened);
}

void walk_root(ScanState& state, const std::string& root) {
  std::size_t kept_open = 0;  // before the queue: its folders count down here as they go
  std::deque<QueuedFolder> queue{{root, 0, nullptr, {}}};
  std::shared_ptr<ParentFolder> last_parent;
  while (!queue.empty()) {
    QueuedFolder current = std::move(queue.front());
    queue.pop_front();
    if (state.exhausted()) return;
    if (current.parent != last_parent) {
      ParentFolder::release_left(last_parent.get(), current.parent.get());
      last_parent = current.parent;
    }
    auto listing = current.parent ? open_queued(state, current) : open_root(state, root);
    if (!listing) continue;
    const std::string& folder = current.path;

    std::shared_ptr<ParentFolder> self;
    std::optional<std::string> marker;
    const std::string* last_queued = nullptr;
    for (ListedEntry& entry : state.read_entries(*listing, folder)) {
      if (state.stopped()) break;
      if (entry.kind == platform::EntryKind::symbolic_link) continue;
      if (!model::is_valid_utf8(entry.name)) continue;
      if (!marker && is_project_marker(entry.name)) marker = entry.name;
      // A folder changed while it was read may give a name twice (next to
      // each other once sorted): its folder is walked once.
      if (last_queued != nullptr && *last_queued == entry.name) continue;
      if (entry.kind == platform::EntryKind::folder && !is_skipped_folder_name(entry.name)) {
        if (current.level >= state.limits.max_depth) {
          state.result.truncated = true;
        } else {
          if (!self) self = std::make_shared<ParentFolder>(current.parent, current.name, *listing);
          queue.push_back({std::move(entry.path), current.level + 1, self, std::move(entry.name)});
          last_queued = &queue.back().name;
        }
      }
    }
    // The root stays open for the whole walk: every folder is reached from it.
    if (self && (kept_open < kFoldersKeptOpen || !self->parent)) {
      self->listing = std::move(*listing);
      self->kept_count = &kept_open;
      ++kept_open;
    }

    if (marker) {
      state.add_candidate(folder, kSourceFolder, "Project marker: " + *marker);
    } else if (folder_name_match(folder, state.terms) != NameMatch::none) {
      state.add_candidate(folder, kSourceFolder, "Folder name matches your search");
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
