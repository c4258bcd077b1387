#pragma once
// Starting the receiver when the person signs in: `set_autostart`.

#include "app/receiver_commands.h"

namespace tidewell::app {

inline constexpr std::string_view kCannotChangeSignIn =
    "Cannot change start at login. Check your operating system's login settings.";

void add_sign_in_command(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
