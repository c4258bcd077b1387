#pragma once
// Starting the receiver when the person signs in: the desktop's autostart
// entry for the application identifier.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "platform/environment.h"
#include "platform/file_ops.h"

namespace tidewell::platform {

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (see `config_home`);
// nothing when no configuration folder can be found.
std::optional<std::filesystem::path> autostart_entry(std::string_view identifier,
                                                     const Environment& environment = process_environment());

// Whether the entry starts the program at sign-in: a regular file whose
// desktop entry is neither hidden (Hidden=true, read as systemd reads it)
// nor switched off (X-GNOME-Autostart-enabled other than true, read as
// GNOME's session reads it). A missing entry is off; any other failure to
// read it is a failure.
Result<bool> autostart_enabled(const std::filesystem::path& entry);

// What the desktop starts at sign-in.
struct AutostartProgram {
  std::string name;  // the entry's Name
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// The entry's Exec value as written in the file: the program and each
// argument as one word of the command line, quoted where needed (double
// quote, backquote, dollar and backslash escaped inside the quotes, every %
// doubled), then every backslash doubled by the file's string escape. A
// program path holding "%" is started through /usr/bin/env, since GLib
// cannot find such a program itself. Fails for a word holding a control
// character or invalid UTF-8, and for a path holding both "%" and "=": the
// desktop cannot start those.
Result<std::string> autostart_exec_value(const AutostartProgram& program);

// Switches start at sign-in on: writes the entry (an application entry with
// the name and the Exec value above), creating its folder when missing,
// through a temporary file moved over the old entry in one step.
Result<void> write_autostart_entry(const std::filesystem::path& entry, const AutostartProgram& program,
                                   FileOps& files = system_file_ops());

// Switches start at sign-in off: removes the entry; a missing one is done.
Result<void> remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace tidewell::platform
