#pragma once
// The window "main" as the configuration describes it: the page from the
// page table under the served policy, and the page's messages answered by
// the command bodies.

#include <filesystem>

#include "app/app_configuration.h"
#include "app/commands.h"
#include "platform/desktop/app_window.h"

namespace tidewell::app {

platform::WindowSettings main_window_settings(const AppConfiguration& configuration,
                                              const std::filesystem::path& web_data_folder, CommandBodies bodies,
                                              TaskStarter start_task);

}  // namespace tidewell::app
