#include "app/receiver_commands.h"

#include "app/state_command.h"
#include "app/task_commands.h"

namespace tidewell::app {

CommandBodies receiver_command_bodies(CommandContext& context) {
  CommandBodies bodies = default_command_bodies();
  add_state_command(bodies, context);
  add_task_commands(bodies, context);
  return bodies;
}

}  // namespace tidewell::app
