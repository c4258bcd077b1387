#pragma once
// The window's project commands: scanning for projects, sharing or
// withdrawing the project catalog, and the folder choosers.

#include "app/receiver_commands.h"

namespace tidewell::app {

// scan_projects, share_project_catalog, clear_project_catalog,
// choose_project_folder and choose_folder.
void add_project_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
