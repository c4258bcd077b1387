#pragma once
// Opening pages in the person's default browser: an agent's setup guide
// (`open_agent_setup`) and the service's dashboard (`open_web_dashboard`).

#include "app/receiver_commands.h"

namespace tidewell::app {

inline constexpr std::string_view kCouldNotOpenGuide =
    "Could not open the setup guide. Check your default browser and try again.";

void add_browser_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
