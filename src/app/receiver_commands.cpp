#include "app/receiver_commands.h"

#include "app/agent_choice_command.h"
#include "app/project_commands.h"

namespace tidewell::app {

CommandBodies receiver_command_bodies(CommandContext& context) {
  CommandBodies bodies = default_command_bodies();
  add_project_commands(bodies, context);
  add_agent_choice_command(bodies, context);
  return bodies;
}

}  // namespace tidewell::app
