#pragma once
// Agent installations of WinGet and the Microsoft Store, whose folder names
// are not known in advance.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_kind.h"
#include "platform/package_source.h"

namespace tidewell::installed_packages {

// The start of an agent's WinGet package folder names: "OpenAI.Codex_",
// "Anthropic.ClaudeCode_"; nothing for Antigravity.
std::optional<std::string_view> winget_package_prefix(model::AgentKind kind);

// The agent's WinGet package folders in `folder`: like `version_folders`,
// keeping only folders whose name is valid UTF-8 and starts with the kind's
// prefix (letter case counts). At most 16; none for Antigravity.
std::vector<std::string> winget_package_folders(const std::string& folder, model::AgentKind kind);

// The install folders the source reports for a package family, at most 32,
// each absolute, valid UTF-8 and listed once. Empty for a family name that
// is empty, longer than 64 UTF-16 code units, not UTF-8 or holds a NUL, and
// when the source reports no package or more than 32.
std::vector<std::string> store_package_paths(const platform::PackageSource& source, std::string_view family);

}  // namespace tidewell::installed_packages
