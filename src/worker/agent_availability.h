#pragma once
// Which agents can run tasks, as agent detection last found them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/shared.h"

namespace tidewell::worker {

// The executable of the first detected agent of that name that needs no
// sign-in and whose path is absolute and names an existing file. Nothing
// while agent detection runs.
std::optional<std::filesystem::path> usable_agent_path(const ReceiverState& state, std::string_view agent);

// "codex", "claude", "antigravity", in this order, those with a usable path.
std::vector<std::string> usable_agent_kinds(const ReceiverState& state);

// The kinds of `kinds` whose history the receiver controls: codex and claude.
std::vector<std::string> history_control_agents(const std::vector<std::string>& kinds);

}  // namespace tidewell::worker
