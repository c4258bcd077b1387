/*
 * Turns a folder picked in the desktop dialog into either a proposed task folder or a resolved
 * project candidate. choose_folder runs the dialog, makes the pick canonical through
 * folder_choice_result and builds a workspace with a fresh random id. resolve_project_folder
 * instead runs project_candidate as a blocking job under the scan permit, stopped at the runner's
 * limit.
 */
#include "project_discovery/folder_choice.h"

#include "model/json.h"
#include "model/utf8.h"
#include "model/uuid.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "project_discovery/folder_rules.h"
#include "project_discovery/project_candidate.h"

namespace tidewell::project_discovery {

Result<std::optional<model::Workspace>> choose_folder(platform::FolderDialog& dialog, bool for_search) {
  const char* title =
      for_search ? "Choose a folder to search for projects" : "Choose a project folder for Tidewell tasks";
  platform::FolderChoice choice = dialog.choose_folder(title);
  using Kind = platform::FolderChoice::Kind;
  // A dismissed dialog is a success with no workspace; any other outcome that is not a choice is
  // an error.
  if (choice.kind == Kind::dismissed) return std::optional<model::Workspace>();
  if (choice.kind != Kind::chosen) return fail("This folder is unavailable.");
  auto canonical = folder_choice_result(choice.path);
  if (!canonical) return canonical.failure();
  // The answer is JSON text: a path must have a Unicode form.
  if (!model::is_valid_utf8(*canonical)) return fail(std::string(model::kPathNotUnicode));
  auto components = path_components(*canonical);
  // The canonical path "/" has no components, hence the fallback label.
  std::string label = components.empty() ? "Project" : std::string(components.back());
  // The id is a version-4 UUID from 16 random bytes, so choosing the same folder twice gives two
  // different ids.
  return std::optional<model::Workspace>(model::Workspace{model::uuid_string(model::uuid_v4(platform::random_bytes<16>())), std::move(label), *canonical});
}

Result<std::string> folder_choice_result(const std::string& path) {
  auto canonical = canonical_path(path);
  if (!canonical) return fail("Cannot open this project folder.");
  if (platform::entry_kind(*canonical) != platform::EntryKind::folder) return fail("Choose a folder.");
  return canonical;
}

Result<model::ProjectCandidate> resolve_project_folder(const ScanRunner& runner, kit::Clock& clock,
                                                       std::string path) {
  // Without the permit, for example while an earlier scan still finishes, the pick is refused
  // rather than waited for.
  auto permit = ScanPermit::try_take();
  if (!permit) return fail(std::string(kScanStillFinishing));
  std::function<std::optional<model::ProjectCandidate>()> job = [path = std::move(path)] {
    return project_candidate(path, kSourceFolder, "Folder selected by you", true);
  };
  auto outcome = run_blocking(std::move(*permit), clock, runner.limit, std::move(job));
  // Three failures stay apart: the limit passed, the job gave no value, or project_candidate
  // returned nothing for the folder.
  if (outcome.timed_out) return fail("This local project folder could not be resolved in time.");
  if (!outcome.value) return fail("This local project folder could not be resolved.");
  if (!*outcome.value) return fail("Choose an existing absolute local project folder, rather than a symbolic link.");
  return std::move(**outcome.value);
}

}  // namespace tidewell::project_discovery
