#pragma once
// The user's folders where the receiver keeps its files.

#include <filesystem>
#include <optional>

namespace tidewell::platform {

// Where settings live: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. Nothing when neither can be found.
std::optional<std::filesystem::path> config_home();

// Where application data lives: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
std::optional<std::filesystem::path> data_home();

}  // namespace tidewell::platform
