/*
 * Carries out the window's project commands on the shared receiver state: a folder scan, queuing a
 * catalog upload or withdrawal, and adding one chosen folder to the scan results. The scan and
 * folder commands set `scanning_projects` under the lock, then work without it, then clear it
 * under the lock. An OnUnwind guard clears the flag if an exception escapes. The last scan result
 * is the only source sharing may pick from: scanning resets it first, and choosing a folder merges
 * into it.
 */
#include "worker/project_commands.h"

#include <algorithm>
#include <cstdint>

#include "kit/on_unwind.h"
#include "model/connection.h"
#include "model/paths.h"
#include "model/uuid.h"
#include "platform/random.h"
#include "project_discovery/folder_choice.h"
#include "project_discovery/folder_rules.h"
#include "project_discovery/project_catalog.h"

namespace tidewell::worker {
namespace {

namespace pd = project_discovery;

constexpr const char* kUpdateInstalling = "An application update is installing. Wait for the receiver to restart.";
// 2^53 − 1, the largest integer a double holds exactly; once the stored sequence reaches it,
// sharing is refused.
constexpr std::uint64_t kMaxCatalogSequence = (std::uint64_t{1} << 53) - 1;
constexpr std::size_t kMaxScanRoots = 5;

// The candidate of `project_ids` found in the last scan, as catalog projects.
Result<std::vector<model::CatalogProject>> selected_projects(const ReceiverState& state,
                                                             const std::vector<std::string>& project_ids) {
  if (project_ids.size() > pd::kMaxCatalogProjects) return fail("Select at most 100 projects to share.");
  std::vector<model::CatalogProject> projects;
  for (auto id = project_ids.begin(); id != project_ids.end(); ++id) {
    // 36 is the length of a canonical hyphenated UUID string. Ids are checked in order, so the
    // first bad id decides the message.
    if (id->size() != 36 || !model::parse_uuid(*id)) return fail("Select projects from the current native scan results.");
    // Searching only the ids before this one finds a repeat; the list is already bounded by
    // kMaxCatalogProjects.
    if (std::find(project_ids.begin(), id, *id) != id) return fail("Select each project only once.");
    const auto& scan = state.last_scan_result;
    auto found = scan ? std::find_if(scan->projects.begin(), scan->projects.end(),
                                     [&](const model::ProjectCandidate& c) { return c.id == *id; })
                      : std::vector<model::ProjectCandidate>::const_iterator();
    // With no scan kept, `found` stays a default iterator and is never compared. One id missing
    // from the scan fails the whole selection.
    if (!scan || found == scan->projects.end()) {
      return fail("Run a local scan and select projects from its current results before sharing.");
    }
    projects.push_back(pd::catalog_project_from_candidate(*found, state.persisted.config.workspaces));
  }
  return projects;
}

// Puts `candidate` into the last scan in place of the entry of the same
// folder, or at its end while fewer than 100 are held.
Result<void> add_reviewed_candidate(ReceiverState& state, const model::ProjectCandidate& candidate) {
  // Choosing a folder before any scan creates an empty result to add to.
  if (!state.last_scan_result) state.last_scan_result.emplace();
  auto& projects = state.last_scan_result->projects;
  // Matching uses same_path rather than string equality, so a re-reviewed folder replaces its
  // entry.
  auto same = std::find_if(projects.begin(), projects.end(), [&](const model::ProjectCandidate& listed) {
    return model::same_path(listed.path, candidate.path);
  });
  if (same != projects.end()) {
    *same = candidate;
  } else if (projects.size() >= pd::kMaxCatalogProjects) {
    return fail("Review at most 100 project candidates at a time. Run a smaller scan first.");
  } else {
    projects.push_back(candidate);
  }
  return {};
}

// A project scan's flag, cleared by its owner on an exception's way out.
void clear_project_scan(Shared& shared) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  shared.state.view.scanning_projects = false;
}

}  // namespace

std::optional<std::string> project_busy_reason(const ReceiverState& state) {
  // An installing update is checked first and gets its own message.
  if (state.update_installing) return kUpdateInstalling;
  const auto& view = state.view;
  const auto& stored = state.persisted;
  if (state.busy || view.active || view.scanning_agents || view.scanning_projects || view.loading_connection ||
      stored.receipt || stored.pending_claim || stored.pending_report) {
    return "Wait for the current scan, task, connection request, or result delivery to finish.";
  }
  return std::nullopt;
}

Result<model::ProjectScanResult> scan_projects(Shared& shared, const pd::ScanRunner& runner, kit::Clock& clock,
                                               std::vector<std::filesystem::path> roots, bool include_recent) {
  // The count and the form of every root are checked before the lock is taken. An empty list
  // passes here and is judged below against the other sources.
  if (roots.size() > kMaxScanRoots ||
      !std::all_of(roots.begin(), roots.end(),
                   [](const std::filesystem::path& root) { return pd::is_local_absolute_path(root.native()); })) {
    return fail("Choose up to five absolute local scan folders.");
  }
  std::vector<model::Workspace> task_folders;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    ReceiverState& state = shared.state;
    if (auto reason = project_busy_reason(state)) return fail(*reason);
    task_folders = state.persisted.config.workspaces;
    if (roots.empty() && !include_recent && task_folders.empty()) {
      return fail("Choose a folder to scan, or explicitly include recent editor workspaces.");
    }
    state.view.scanning_projects = true;
    // The previous result is dropped before scanning, so sharing cannot pick stale projects while
    // the scan runs or after it fails.
    state.last_scan_result.reset();
  }
  // Clears the flag if run_local_scan throws; the normal path clears it below under the lock.
  kit::OnUnwind clear([&shared] { clear_project_scan(shared); });
  auto result = pd::run_local_scan(runner, clock, std::move(roots), std::move(task_folders), "", include_recent);
  std::lock_guard<std::mutex> guard(shared.mutex);
  shared.state.view.scanning_projects = false;
  if (result) shared.state.last_scan_result = *result;
  return result;
}

Result<void> queue_catalog_sync(Shared& shared, const std::vector<std::string>& project_ids) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  // A non-empty selection needs the full busy check. An empty list, which withdraws the catalog,
  // is refused only while an update installs or a request holds `busy`, so it can go ahead during
  // a scan or task.
  if (!project_ids.empty()) {
    if (auto reason = project_busy_reason(state)) return fail(*reason);
  } else if (state.update_installing) {
    return fail(kUpdateInstalling);
  } else if (state.busy) {
    return fail("Wait for the current connection request to finish before withdrawing project suggestions.");
  }
  auto scope = model::current_catalog_scope(state.persisted);
  if (!state.credential_token || !scope) return fail("Pair this receiver before sharing project metadata.");
  auto projects = selected_projects(state, project_ids);
  if (!projects) return projects.failure();

  // A fresh random v4 UUID built from 16 random bytes.
  std::string operation_id = model::uuid_string(model::uuid_v4(platform::random_bytes<16>()));
  // Example: a stored 41 becomes 42; a stored 2^53 − 1 fails here instead of passing the limit.
  if (state.persisted.project_catalog_sequence >= kMaxCatalogSequence) {
    return fail("This pairing's project-catalog sequence is exhausted. Pair the receiver again before sharing.");
  }
  std::uint64_t sequence = state.persisted.project_catalog_sequence + 1;
  // The body size is measured before anything is saved, so an over-large upload fails with the
  // state unchanged.
  auto size = pd::catalog_upload_size(operation_id, sequence, *projects);
  if (!size) return fail("Cannot prepare the selected project metadata.");
  if (*size > pd::kMaxCatalogBodyBytes) return fail("Select fewer projects for one metadata catalog.");

  // persist_state swaps in this copy only after the save succeeds, so a failed save leaves the
  // sequence number unused.
  model::Persisted changed = state.persisted;
  changed.project_catalog_sync = model::CatalogSync{std::move(operation_id), sequence, std::move(*projects), *scope};
  changed.project_catalog_sequence = sequence;
  // Saving a changed upload shows it as pending, with no error.
  return persist_state(shared, std::move(changed));
}

Result<std::optional<model::ProjectCandidate>> choose_project_folder(Shared& shared, const pd::ScanRunner& runner,
                                                                     kit::Clock& clock,
                                                                     platform::FolderDialog& dialog) {
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (auto reason = project_busy_reason(shared.state)) return fail(*reason);
    // Held while the dialog is open too: the worker waits until it closes.
    shared.state.view.scanning_projects = true;
  }
  kit::OnUnwind clear([&shared] { clear_project_scan(shared); });
  // Starts as an empty optional, which stays the result for any choice kind other than the three
  // handled below, such as a dismissed dialog.
  Result<std::optional<model::ProjectCandidate>> outcome = std::optional<model::ProjectCandidate>();
  platform::FolderChoice choice = dialog.choose_folder(std::string(pd::kReviewFolderTitle));
  using Kind = platform::FolderChoice::Kind;
  if (choice.kind == Kind::failed) {
    outcome = fail("The folder chooser could not finish.");
  } else if (choice.kind == Kind::not_local) {
    outcome = fail("This local project folder is unavailable.");
  } else if (choice.kind == Kind::chosen) {
    auto candidate = pd::resolve_project_folder(runner, clock, std::move(choice.path));
    if (candidate) {
      outcome = std::optional<model::ProjectCandidate>(std::move(candidate).value());
    } else {
      outcome = candidate.failure();
    }
  }

  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  state.view.scanning_projects = false;
  // Only a successful outcome holding a candidate is merged. Adding can still fail at the
  // candidate limit, and that failure is returned instead.
  if (outcome && *outcome) {
    if (auto added = add_reviewed_candidate(state, **outcome); !added) return added.failure();
  }
  return outcome;
}

}  // namespace tidewell::worker
