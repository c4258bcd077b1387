#pragma once
// The window's two update commands: each answers at once and leaves the
// check or the installation to a task of its own.

#include "app/receiver_commands.h"

namespace tidewell::app {

// Registers `check_for_updates` and `install_update` when the context has
// update operations.
void add_update_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
