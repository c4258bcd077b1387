#include "app/receiver_commands.h"

namespace tidewell::app {

CommandBodies receiver_command_bodies(CommandContext& context) {
  CommandBodies bodies = default_command_bodies();
  static_cast<void>(context);
  return bodies;
}

}  // namespace tidewell::app
