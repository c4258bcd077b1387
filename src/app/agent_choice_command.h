#pragma once
// The command that lets the person pick an agent's executable by hand.

#include "app/receiver_commands.h"

namespace tidewell::app {

inline constexpr std::string_view kAgentChoiceTitle = "Choose the installed agent executable";

// choose_agent: the chosen file's path exactly as the dialog gave it, or
// null when the person cancels. Reads and changes no state, so it is never
// refused; the path is judged only when the settings are saved.
void add_agent_choice_command(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
