#include "platform/autostart.h"

#include <glib.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace tidewell::platform {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

}  // namespace

std::optional<std::filesystem::path> autostart_entry(std::string_view identifier, const Environment& environment) {
  auto folder = config_home(environment);
  if (!folder) return std::nullopt;
  return *folder / "autostart" / (std::string(identifier) + ".desktop");
}

Result<bool> autostart_enabled(const std::filesystem::path& entry) {
  std::error_code error;
  const auto status = std::filesystem::status(entry, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return fail("Cannot read the sign-in entry: " + error.message());
  if (status.type() != std::filesystem::file_type::regular) return false;

  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  GError* failure = nullptr;
  if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &failure)) {
    // Removed between the two looks: off, like a missing entry.
    const bool missing = g_error_matches(failure, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string why = failure->message;
    g_error_free(failure);
    if (missing) return false;
    return fail("Cannot read the sign-in entry: " + why);
  }
  gchar* hidden = g_key_file_get_value(file.get(), kEntryGroup, "Hidden", nullptr);
  const bool is_hidden = hidden != nullptr && std::string_view(hidden) == "true";
  g_free(hidden);
  return !is_hidden;
}

}  // namespace tidewell::platform
