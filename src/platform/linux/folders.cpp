#include "platform/folders.h"

namespace tidewell::platform {
namespace {

// An absolute path from the environment variable, or the fallback under the
// home folder. Relative values are ignored, as the XDG rules say.
std::optional<std::filesystem::path> xdg_folder(const Environment& environment, const char* variable,
                                                const char* under_home) {
  if (auto value = environment.get(variable); value && value->starts_with('/')) {
    return std::filesystem::path(*value);
  }
  if (auto home = environment.get("HOME"); home && home->starts_with('/')) {
    return std::filesystem::path(*home) / under_home;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home(const Environment& environment) {
  return xdg_folder(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_home(const Environment& environment) {
  return xdg_folder(environment, "XDG_DATA_HOME", ".local/share");
}

}  // namespace tidewell::platform
