#include "platform/autostart.h"

#include <glib.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "platform/replace_file.h"

namespace tidewell::platform {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// The file's string escape (a backslash written as two) over text that is
// well-formed UTF-8 without control characters, which a desktop entry
// cannot carry; nothing for any other text.
std::optional<std::string> entry_string(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::string out;
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
    if (g_unichar_iscntrl(g_utf8_get_char(at))) return std::nullopt;
  }
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Starts the program named by its first argument with the rest, directly.
constexpr std::string_view kProgramStarter = "/usr/bin/env";

// Bytes a word of the command line may hold without quotes.
bool plain_word(std::string_view word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!g_ascii_isalnum(c) &&
        std::string_view("/._-+,:@=").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// One word of the Exec command line: quoted unless plain, with '"', '`',
// '$' and '\' escaped inside the quotes, and every '%' doubled, since the
// desktop reads "%" as the start of a field code.
std::string exec_word(std::string_view word) {
  const bool quoted = !plain_word(word);
  std::string out = quoted ? "\"" : "";
  for (char c : word) {
    if (quoted && std::string_view("\"`$\\").find(c) != std::string_view::npos) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

// Hidden as systemd's autostart generator reads it: any of its words for
// true, in any case.
bool hidden(GKeyFile* file) {
  gchar* value = g_key_file_get_value(file, kEntryGroup, "Hidden", nullptr);
  if (value == nullptr) return false;
  gchar* word = g_ascii_strdown(g_strstrip(value), -1);
  bool is_true = false;
  for (std::string_view on : {"1", "yes", "y", "true", "t", "on"}) is_true = is_true || on == word;
  g_free(word);
  g_free(value);
  return is_true;
}

// X-GNOME-Autostart-enabled as GNOME's session reads it: present and not a
// true boolean switches the entry off.
bool switched_off(GKeyFile* file) {
  if (!g_key_file_has_key(file, kEntryGroup, "X-GNOME-Autostart-enabled", nullptr)) return false;
  GError* error = nullptr;
  const bool on = g_key_file_get_boolean(file, kEntryGroup, "X-GNOME-Autostart-enabled", &error);
  if (error != nullptr) g_error_free(error);
  return !on;
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry(std::string_view identifier,
                                                     const Environment& environment) {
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
  // Off as soon as one of the desktop's readers skips the entry.
  return !hidden(file.get()) && !switched_off(file.get());
}

Result<std::string> autostart_exec_value(const AutostartProgram& program) {
  const std::string& path = program.program.native();
  std::string line = exec_word(path);
  // GLib looks for the program before it turns "%%" back into "%", so it
  // would never start a path holding "%": env starts it instead. env would
  // read a path holding "=" as a variable, so such a path cannot be written.
  if (path.find('%') != std::string::npos) {
    if (path.find('=') != std::string::npos)
      return fail("The program's path cannot be started from a desktop entry.");
    line = std::string(kProgramStarter) + ' ' + line;
  }
  for (const std::string& argument : program.arguments) line += ' ' + exec_word(argument);
  auto value = entry_string(line);
  if (!value) return fail("The program's path or arguments cannot be written in a desktop entry.");
  return *value;
}

Result<void> write_autostart_entry(const std::filesystem::path& entry, const AutostartProgram& program,
                                   FileOps& files) {
  auto exec = autostart_exec_value(program);
  if (!exec) return exec.failure();
  auto name = entry_string(program.name);
  if (!name) return fail("The program's name cannot be written in a desktop entry.");
  std::error_code error;
  std::filesystem::create_directories(entry.parent_path(), error);
  if (error) return fail("Cannot create the folder of the sign-in entry: " + error.message());
  const std::string text =
      std::string("[") + kEntryGroup + "]\nType=Application\nName=" + *name + "\nExec=" + *exec + "\n";
  if (!replace_file(entry, text, 0600, files)) return fail("Cannot write the sign-in entry.");
  return {};
}

Result<void> remove_autostart_entry(const std::filesystem::path& entry) {
  std::error_code error;
  std::filesystem::remove(entry, error);
  if (error) return fail("Cannot remove the sign-in entry: " + error.message());
  return {};
}

}  // namespace tidewell::platform
