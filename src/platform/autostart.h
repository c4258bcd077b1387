#pragma once
// Starting the receiver when the person signs in: the desktop's autostart
// entry for the application identifier.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kit/result.h"
#include "platform/environment.h"

namespace tidewell::platform {

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (see `config_home`);
// nothing when no configuration folder can be found.
std::optional<std::filesystem::path> autostart_entry(std::string_view identifier,
                                                     const Environment& environment = process_environment());

// Whether the entry starts the program at sign-in: a regular file whose
// desktop entry is not marked Hidden=true. A missing entry is off; any other
// failure to read it is a failure.
Result<bool> autostart_enabled(const std::filesystem::path& entry);

}  // namespace tidewell::platform
