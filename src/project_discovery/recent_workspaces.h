#pragma once
// The folders the code editors Code, Cursor and Antigravity opened
// recently. Each keeps "User/workspaceStorage" under the user's
// configuration folder, with one sub-folder per opened workspace holding a
// small "workspace.json" whose member "folder" is the folder's file URL.
// These files are only read, never written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::project_discovery {

// The largest "workspace.json" that is read, in bytes.
inline constexpr std::size_t kMaxWorkspaceFileBytes = 16384;

// The editors' workspace storage folders under `base` (the user's
// configuration folder), Code, Cursor and Antigravity in that order; none
// without a base.
std::vector<std::filesystem::path> editor_workspace_storages(const std::optional<std::filesystem::path>& base);

// The local folder a "workspace.json" names: its "folder" member must be a
// file URL without host (or "localhost"), user, password, query or
// fragment, whose decoded path segments are UTF-8 and name a local
// absolute path. Nothing otherwise, also for text that is not strict JSON.
std::optional<std::string> workspace_json_folder(std::string_view bytes);

}  // namespace tidewell::project_discovery
