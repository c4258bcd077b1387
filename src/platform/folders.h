#pragma once
// The user's folders where the receiver keeps its files.

#include <filesystem>
#include <optional>

#include "platform/environment.h"

namespace tidewell::platform {

// Where settings live: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config when HOME is absolute. Nothing when neither can be found.
std::optional<std::filesystem::path> config_home(const Environment& environment = process_environment());

// Where application data lives: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share when HOME is absolute.
std::optional<std::filesystem::path> data_home(const Environment& environment = process_environment());

}  // namespace tidewell::platform
