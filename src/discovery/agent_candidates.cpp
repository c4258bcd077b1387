/*
 * Builds the list of places where an agent's executable might live, then checks them.
 * `CandidateList` walks PATH folders, homes, npm prefixes, version-manager folders, app-data
 * folders and package-manager locations from `AgentSearchEnv`. It adds absolute paths in search
 * order, each with a source label, and drops repeats by path key. `find_agent_candidates` either
 * checks the one selected executable, or runs `verify_native_executable` over the candidates in
 * order and keeps the first distinct native ones by canonical path. An unreadable store candidate
 * becomes the answer only when nothing native was found.
 */
#include "discovery/agent_candidates.h"

#include <array>
#include <unordered_set>

#include "discovery/agent_info.h"
#include "discovery/native_executable.h"
#include "installed_packages/package_folders.h"
#include "installed_packages/version_folders.h"
#include "model/paths.h"
#include "platform/file_system.h"

namespace tidewell::discovery {
namespace {

using installed_packages::final_name;
using installed_packages::join_path;
using installed_packages::version_folders;
using model::AgentKind;

// Bounds the list; once it is full, later candidates are silently skipped.
constexpr std::size_t kMaxCandidates = 4096;
// The scan stops at the third distinct native executable, so candidates earlier in search order
// win.
constexpr std::size_t kMaxVerified = 3;
// The number of folders tested for the npm package name: the resolved file itself and its four
// nearest parents.
constexpr int kFoldersAboveResolvedPath = 5;
// Package family names passed to the package source, each used only for the matching agent kind.
constexpr std::string_view kCodexStoreFamily = "OpenAI.Codex_2p2nqsd0c76g0";
constexpr std::string_view kClaudeStoreFamily = "Claude_pzs8sxrjxfjjc";

// Vendor folder names inside the codex npm package, so at each package the x64 build is tried
// before arm64.
constexpr std::array<std::string_view, 2> kCodexTargets = {"x86_64-unknown-linux-musl",
                                                           "aarch64-unknown-linux-musl"};

// What npm and the installers name for each agent.
struct AgentFiles {
  std::string_view executable;
  std::string_view npm_scope;
  std::string_view npm_package;
  std::vector<std::string_view> platform_packages;  // x64 first, then arm64
};

// The default branch gives only an executable name with empty npm fields; `search_antigravity`
// reads only that name.
AgentFiles agent_files(AgentKind kind) {
  switch (kind) {
    case AgentKind::codex:
      return {"codex", "@openai", "codex", {"codex-linux-x64", "codex-linux-arm64"}};
    case AgentKind::claude:
      return {"claude",
              "@anthropic-ai",
              "claude-code",
              {"claude-code-linux-x64", "claude-code-linux-x64-musl", "claude-code-linux-arm64",
               "claude-code-linux-arm64-musl"}};
    default:
      return {"agy", {}, {}, {}};
  }
}

std::string join(std::string_view folder, std::initializer_list<std::string_view> parts) {
  std::string path(folder);
  for (auto part : parts) path = join_path(path, part);
  return path;
}

// The folder above `path`, if it has one.
std::optional<std::string> parent_folder(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are trimmed first, so "/opt/bin/" yields "/opt"; a path directly under the
  // root yields "/", and the root or a name with no slash has no parent.
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  return std::string(slash == 0 ? "/" : path.substr(0, slash));
}

class CandidateList {
 public:
  // `env_` is held by reference, so the environment must outlive the list; `list_agent_candidates`
  // keeps both within one call.
  CandidateList(const AgentSearchEnv& env, AgentKind kind)
      : env_(env),
        kind_(kind),
        files_(agent_files(kind)),
        packages_(env.packages ? env.packages : platform::system_package_source()) {}

  // Moves the items out, so it is meant to be called once, after `search`.
  std::vector<AgentCandidate> take() { return std::move(items_); }

  void search() {
    if (kind_ == AgentKind::antigravity) {
      search_antigravity();
    } else {
      search_npm_agent();
    }
  }

 private:
  // Relative paths and repeats are dropped, and so is everything past the
  // bound.
  void add(std::string path, std::string_view label) {
    if (items_.size() >= kMaxCandidates || !path.starts_with('/')) return;
    // Two spellings with the same `path_key` count as one, and the first one added keeps its
    // label.
    if (!keys_.insert(model::path_key(path)).second) return;
    items_.push_back({std::move(path), std::string(label)});
  }

  void add_executable(std::string_view folder, std::string_view label) {
    add(join_path(folder, files_.executable), label);
  }

  // The order of the adds sets the order of verification and, with only three kept, which
  // installation wins: PATH first, then per-home folders, configured prefixes, app data, package
  // managers, and store installs last.
  void search_npm_agent() {
    for (const auto& dir : env_.path_dirs) {
      std::string on_path = join_path(dir, files_.executable);
      add(on_path, kPathLabel);
      // Follows the PATH entry to its real file, so an npm package linked from PATH is searched
      // even when its prefix is not otherwise known.
      add_packages_behind(on_path);
      add_npm_modules(join_path(dir, "node_modules"));
      // A PATH folder such as /usr/local/bin also implies the npm layout
      // /usr/local/lib/node_modules beside it.
      if (auto parent = parent_folder(dir)) add_npm_modules(join_path(*parent, "lib/node_modules"));
    }
    for (const auto& home : env_.homes) {
      for (auto bin : {".local/bin", ".npm-global/bin", "bin", ".bun/bin"}) {
        add_executable(join_path(home, bin), kUserInstallation);
      }
      for (auto prefix : {".npm-global", ".local", ".bun/install/global"})
        add_npm_prefix(join_path(home, prefix));
      // Each installed node version under .nvm is its own npm prefix.
      for (const auto& version : version_folders(join_path(home, ".nvm/versions/node")))
        add_npm_prefix(version);
      // The .volta image keeps one folder per installed version under the package's scope and
      // name.
      std::string volta = join(home, {".volta/tools/image/packages", files_.npm_scope, files_.npm_package});
      for (const auto& version : version_folders(volta)) add_npm_prefix(version);
      if (kind_ == AgentKind::codex) add_codex_home(join_path(home, ".codex"));
    }
    if (env_.npm_prefix) add_npm_prefix(*env_.npm_prefix);
    if (env_.nvm_home) {
      for (const auto& version : version_folders(join_path(*env_.nvm_home, "versions/node")))
        add_npm_prefix(version);
    }
    if (kind_ == AgentKind::codex && env_.codex_home) add_codex_home(*env_.codex_home);
    if (const auto& data = env_.local_app_data) {
      if (kind_ == AgentKind::codex) {
        add(join_path(*data, "Programs/OpenAI/Codex/bin/codex"), kNativeInstallation);
        std::string app_bin = join_path(*data, "OpenAI/Codex/bin");
        add_executable(app_bin, kCodexAppNativeCli);
        // Both the bin folder itself and each version folder inside it are tried.
        for (const auto& version : version_folders(app_bin)) add_executable(version, kCodexAppNativeCli);
      }
      add_npm_prefix(join_path(*data, "npm"));
      if (kind_ == AgentKind::claude) add_claude_app_versions(join_path(*data, "Claude/claude-code"));
    }
    if (kind_ == AgentKind::claude) {
      // Store data is looked up only for the claude kind; the same layout is tried under both its
      // roaming and local caches.
      if (auto store = packages_->store_data_folder(kClaudeStoreFamily)) {
        add_claude_app_versions(join_path(*store, "LocalCache/Roaming/Claude/claude-code"));
        add_claude_app_versions(join_path(*store, "LocalCache/Local/Claude/claude-code"));
      }
    }
    if (auto links = packages_->winget_links_folder()) add_executable(*links, kWinGet);
    // Each package folder is tried both directly and in its bin folder.
    if (auto winget = packages_->winget_packages_folder()) {
      for (const auto& package : installed_packages::winget_package_folders(*winget, kind_)) {
        add_executable(package, kWinGet);
        add_executable(join_path(package, "bin"), kWinGet);
      }
    }
    if (const auto& config = env_.app_data) {
      add_npm_prefix(join_path(*config, "npm"));
      if (kind_ == AgentKind::claude) add_claude_app_versions(join_path(*config, "Claude/claude-code"));
    }
    // The system npm prefix is the last npm prefix tried, after every per-home and configured one.
    add_npm_prefix(env_.system_npm_prefix);
    if (kind_ == AgentKind::codex) {
      // Two resource layouts are tried for each store installation.
      for (const auto& install : installed_packages::store_package_paths(*packages_, kCodexStoreFamily)) {
        add(join_path(install, "app/resources/codex"), kCodexStoreNativeCli);
        add(join_path(install, "resources/codex"), kCodexStoreNativeCli);
      }
    }
  }

  // This kind has no npm package, so only PATH, per-home and local app data locations are
  // searched.
  void search_antigravity() {
    for (const auto& dir : env_.path_dirs) add_executable(dir, kPathLabel);
    for (const auto& home : env_.homes) {
      add(join_path(home, ".local/bin/agy"), kNativeInstallation);
      add(join_path(home, ".local/share/agy/bin/agy"), kNativeInstallation);
    }
    if (env_.local_app_data) add(join_path(*env_.local_app_data, "agy/bin/agy"), kNativeInstallation);
  }

  // A PATH entry that links into an npm package: the package folder is
  // found among the resolved file and its nearest folders.
  void add_packages_behind(const std::string& on_path) {
    // An unresolvable entry adds nothing here; the plain PATH path was already added by the
    // caller.
    auto resolved = platform::resolve_path(on_path);
    if (!resolved) return;
    std::optional<std::string> folder = std::move(*resolved);
    for (int i = 0; i < kFoldersAboveResolvedPath && folder; ++i) {
      // Each folder is matched by its last name only; a match adds that package's native paths,
      // and the walk continues, so a nested match is added too.
      if (final_name(*folder) == files_.npm_package) add_npm_package(*folder);
      folder = parent_folder(*folder);
    }
  }

  // Covers both layouts: executables in `bin` or directly in the prefix, and modules in
  // `node_modules` or `lib/node_modules`.
  void add_npm_prefix(std::string_view prefix) {
    add_executable(join_path(prefix, "bin"), kStandardInstallation);
    add_executable(prefix, kStandardInstallation);
    add_npm_modules(join_path(prefix, "node_modules"));
    add_npm_modules(join_path(prefix, "lib/node_modules"));
  }

  // Tries the main package, then each platform package both beside it in the scope and nested in
  // the main package's node_modules; for the codex kind that is 1 + 2×2 = 5 package folders.
  void add_npm_modules(std::string_view modules) {
    add_npm_package(join(modules, {files_.npm_scope, files_.npm_package}));
    for (auto platform_package : files_.platform_packages) {
      add_npm_package(join(modules, {files_.npm_scope, platform_package}));
      add_npm_package(join(modules, {files_.npm_scope, files_.npm_package, "node_modules", files_.npm_scope,
                                     platform_package}));
    }
  }

  // Only native binaries inside a package become candidates; for the codex kind that is 2 targets
  // × 2 folders = 4 paths per package.
  void add_npm_package(std::string_view package) {
    if (kind_ == AgentKind::codex) {
      for (auto target : kCodexTargets) {
        for (auto folder : {"bin", "codex"})
          add(join(package, {"vendor", target, folder, "codex"}), kNpmNativePackage);
      }
    } else if (kind_ == AgentKind::claude) {
      add(join_path(package, "claude"), kNpmNativePackage);
      // The file npm names it; the install step puts the binary in its place.
      add(join_path(package, "bin/claude.exe"), kNpmNativePackage);
    }
  }

  void add_codex_home(std::string_view home) {
    add(join_path(home, "bin/codex"), kNativeInstallation);
    add(join_path(home, "packages/standalone/current/bin/codex"), kNativeInstallation);
  }

  // Tries a binary directly in each version folder and, one level deeper, in each build folder and
  // its bin folder.
  void add_claude_app_versions(const std::string& root) {
    for (const auto& version : version_folders(root)) {
      add(join_path(version, "claude"), kClaudeAppNativeCli);
      for (const auto& build : version_folders(version)) {
        add(join_path(build, "claude"), kClaudeAppNativeCli);
        add(join_path(build, "bin/claude"), kClaudeAppNativeCli);
      }
    }
  }

  const AgentSearchEnv& env_;
  AgentKind kind_;
  AgentFiles files_;
  std::shared_ptr<const platform::PackageSource> packages_;
  std::vector<AgentCandidate> items_;
  std::unordered_set<std::string> keys_;
};

// Only a native outcome is accepted; every other outcome becomes a finished answer that carries
// the selected path and its source.
CandidateSearchResult selected_result(AgentKind kind, const std::filesystem::path& selected) {
  NativeCheck check = verify_native_executable(selected.native());
  if (check.outcome == NativeCheck::Outcome::native) {
    // Keeps the selected path as given, next to its canonical form.
    return Candidates{
        {{selected.native(), std::string(kSelectedExecutable), std::move(check.canonical_path)}}};
  }
  model::AgentInfo info;
  switch (check.outcome) {
    case NativeCheck::Outcome::missing:
      info =
          agent_info(kind, "missing",
                     "The selected executable is missing. Choose it again or return to automatic detection.");
      break;
    case NativeCheck::Outcome::unreadable:
      info = agent_info(
          kind, "error",
          "The selected executable could not be read. Check its access or choose another native CLI "
          "installation.");
      break;
    // Any other outcome gets the generic message asking for a native CLI executable.
    default:
      info = agent_info(kind, "error",
                        "Choose a native CLI executable. Scripts, launchers, and folders cannot be used.");
      break;
  }
  info.path = selected;
  info.source = std::string(kSelectedExecutable);
  return Finished{std::move(info)};
}

}  // namespace

std::vector<AgentCandidate> list_agent_candidates(const AgentSearchEnv& env, model::AgentKind kind) {
  CandidateList list(env, kind);
  list.search();
  return list.take();
}

CandidateSearchResult find_agent_candidates(AgentCheckRequest request) {
  // A selected executable replaces the whole search; no automatic candidate is looked at.
  if (request.selected) return selected_result(request.kind, *request.selected);

  Candidates found;
  std::optional<model::AgentInfo> unreadable_store;
  std::unordered_set<std::string> verified;
  for (auto& candidate : list_agent_candidates(request.env, request.kind)) {
    NativeCheck check = verify_native_executable(candidate.path);
    if (check.outcome == NativeCheck::Outcome::native) {
      // Two candidates that resolve to the same canonical file, such as a PATH link and the binary
      // it points to, count once; the first, with its label, is kept.
      if (!verified.insert(model::path_key(check.canonical_path)).second) continue;
      found.list.push_back(
          {std::move(candidate.path), std::move(candidate.label), std::move(check.canonical_path)});
      if (found.list.size() == kMaxVerified) break;
    } else if (check.outcome == NativeCheck::Outcome::unreadable && candidate.label == kCodexStoreNativeCli) {
      unreadable_store =
          agent_info(request.kind, "error",
                     "The installed Codex CLI could not be read. Open Codex, then scan again, or "
                     "choose a separate native CLI installation.");
      unreadable_store->path = candidate.path;
      unreadable_store->source = std::string(kCodexStoreNativeCli);
    }
  }
  // The store failure is answered only when nothing native was found; otherwise an empty list
  // means no executable was found.
  if (found.list.empty() && unreadable_store) return Finished{std::move(*unreadable_store)};
  return found;
}

}  // namespace tidewell::discovery
