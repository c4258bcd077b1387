#include "platform/folders.h"

#include <cstdlib>

namespace tidewell::platform {
namespace {

// An absolute path from the environment variable, or the fallback under the
// home folder. Relative values are ignored, as the XDG rules say.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / under_home;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

}  // namespace tidewell::platform
