/*
 * Checks a settings record before anything uses it and answers with the first failure.
 * validate_config checks, in this order: the service address, the auto-approved agents, the search
 * folders, the rule that phone searches need something to search, the model name, the computer's
 * name, the task folders and the agent executables. Folder checks compare a path with its
 * canonical form, so a path that is written unresolved or that reaches through a link is refused.
 * check_queued_catalog_folders compares a queued catalog upload with the new task folders, so that
 * settings cannot strand a folder the upload still refers to.
 */
#include "project_discovery/settings_validation.h"

#include "model/api_root.h"
#include "model/connection.h"
#include "model/paths.h"
#include "model/utf8.h"
#include "model/white_space.h"
#include "platform/file_system.h"
#include "project_discovery/folder_rules.h"

namespace tidewell::project_discovery {
namespace {

namespace fs = std::filesystem;

// These limits match the counts in the failure messages below: five search folders, 20 task
// folders, 200 bytes and 120 characters.
constexpr std::size_t kMaxSearchFolders = 5;
constexpr std::size_t kMaxTaskFolders = 20;
constexpr std::size_t kMaxModelBytes = 200;
constexpr std::size_t kMaxNameChars = 80;
constexpr std::size_t kMaxLabelChars = 120;

// Only an existing path can resolve, so a canonical form equal to the path shows that no link or
// ".." sits anywhere along it.
bool resolves_to_itself(const fs::path& path) {
  auto canonical = canonical_path(path.native());
  return canonical && model::same_path(*canonical, path);
}

bool is_search_folder_fit(const fs::path& folder, const std::vector<fs::path>& earlier) {
  const std::string& text = folder.native();
  // Text-only checks come before any file system access.
  if (!is_local_absolute_path(text) || has_skipped_component(text)) return false;
  // A root that equals an earlier one is refused, so each search folder is listed once.
  for (const auto& e : earlier) {
    if (model::same_path(e, folder)) return false;
  }
  if (!is_unlinked_local_folder(text)) return false;
  // The kind is read without following a link, so a link to a folder fails here.
  if (platform::entry_kind(text) != platform::EntryKind::folder) return false;
  return resolves_to_itself(folder);
}

bool is_fit_model_name(const std::string& model) {
  if (model.size() > kMaxModelBytes) return false;
  std::size_t pos = 0;
  // next_char yields nothing on malformed UTF-8, so a malformed name fails just as a control
  // character does.
  while (pos < model.size()) {
    auto c = model::next_char(model, pos);
    if (!c || model::is_control_char(*c)) return false;
  }
  return true;
}

// Not empty after trimming, at most `max` characters as given.
bool is_fit_display_text(const std::string& text, std::size_t max) {
  auto trimmed = model::trim_white_space(text);
  // Characters are counted before trimming, so the text "  ab " counts as 5 against max, while
  // trimming only serves the emptiness test.
  auto count = model::count_chars(text);
  return trimmed && !trimmed->empty() && count && *count <= max;
}

// An absolute path to an existing file whose extension marks no script.
bool is_native_executable(const fs::path& path) {
  if (!path.is_absolute()) return false;
  if (platform::followed_entry_kind(path.native()) != platform::EntryKind::file) return false;
  const std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  // A name with no dot, or with only a leading dot such as ".agent", counts as having no
  // extension.
  if (dot == std::string::npos || dot == 0) return true;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  // For example, "tool.exe" passes and "run.sh" fails.
  return extension != "sh" && extension != "cmd" && extension != "bat" && extension != "ps1";
}

Result<void> check_task_folders(const std::vector<model::Workspace>& workspaces) {
  if (workspaces.size() > kMaxTaskFolders) return fail("The receiver supports up to 20 project folders.");
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    const model::Workspace& w = workspaces[i];
    bool repeated = false;
    // An ID that matches any earlier entry counts as repeated, and checking only earlier entries
    // finds each pair once.
    for (std::size_t j = 0; j < i; ++j) repeated = repeated || workspaces[j].id == w.id;
    if (w.id.empty() || repeated || !is_fit_display_text(w.label, kMaxLabelChars)) {
      return fail("Each project folder needs a unique ID and a label of up to 120 characters.");
    }
    // followed_entry_kind follows links, so a link to a folder passes here and is refused by the
    // canonical comparison below.
    if (!w.path.is_absolute() || platform::followed_entry_kind(w.path.native()) != platform::EntryKind::folder) {
      return fail("Choose an existing absolute project folder.");
    }
    auto canonical = canonical_path(w.path.native());
    if (!canonical) return fail("Cannot resolve the project folder.");
    if (!model::same_path(*canonical, w.path)) {
      return fail("Choose the project's resolved folder path, rather than a symbolic link.");
    }
  }
  return {};
}

}  // namespace

Result<void> validate_config(const model::Config& config) {
  if (auto root = model::validate_api_root(config.api_root); !root) return root.failure();
  if (auto agents = model::validate_auto_approve_agents(config.auto_approve_agents); !agents) {
    return agents.failure();
  }

  const auto& roots = config.project_search_roots;
  if (roots.size() > kMaxSearchFolders) return fail("Choose up to five local project search folders.");
  for (std::size_t i = 0; i < roots.size(); ++i) {
    // The roots before i are passed in, so that a later duplicate is refused.
    if (!is_search_folder_fit(roots[i], {roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(i)})) {
      return fail("Choose existing, resolved local search folders outside hidden or private directories.");
    }
  }

  // Phone searches need at least one source: a search folder, recent workspaces or a task folder.
  if (config.allow_remote_project_search && roots.empty() && !config.include_recent_project_workspaces &&
      config.workspaces.empty()) {
    return fail(
        "Choose a search folder, include recent editor workspaces, or enable a task folder before allowing "
        "phone searches.");
  }
  if (config.codex_model && !is_fit_model_name(*config.codex_model)) {
    return fail("Use a Codex model name of up to 200 bytes without control characters.");
  }
  if (!is_fit_display_text(config.name, kMaxNameChars)) return fail("Name this computer using 1–80 characters.");
  if (auto folders = check_task_folders(config.workspaces); !folders) return folders.failure();

  // Executables that are not set are skipped; each one that is set must pass.
  for (const auto* executable : {&config.codex_path, &config.claude_path, &config.antigravity_path}) {
    if (*executable && !is_native_executable(**executable)) {
      return fail("Choose a native agent executable, not a script or shell command.");
    }
  }
  return {};
}

Result<void> check_queued_catalog_folders(const model::Persisted& stored, const model::Config& next) {
  // No queued upload, or one queued for another pairing scope, leaves nothing to protect.
  if (!stored.project_catalog_sync) return {};
  auto scope = model::current_catalog_scope(stored);
  if (!scope || stored.project_catalog_sync->scope != *scope) return {};
  for (const auto& project : stored.project_catalog_sync->projects) {
    // Only projects tied to a task folder by ID are checked.
    if (!project.workspace_id) continue;
    const model::Workspace* folder = model::find_named(next.workspaces, *project.workspace_id);
    // The folder must still exist under the same ID and at the same path, or the queued upload
    // would point to a folder that has changed.
    if (folder == nullptr || !model::same_path(folder->path, project.path)) {
      return fail(
          "Clear the queued project suggestions before removing or changing a task folder referenced by that "
          "selection.");
    }
  }
  return {};
}

}  // namespace tidewell::project_discovery
