/*
 * Builds the running receiver's command table from the default bodies, with each command group
 * then registering its own bodies over them.
 */
#include "app/receiver_commands.h"

#include "app/pairing_commands.h"
#include "app/self_update_commands.h"
#include "app/browser_commands.h"
#include "app/settings_commands.h"
#include "app/sign_in_command.h"
#include "app/state_command.h"
#include "app/task_commands.h"
#include "app/agent_choice_command.h"
#include "app/project_commands.h"

namespace tidewell::app {

void answer_outcome(const CommandReply& reply, const Result<void>& outcome) {
  if (outcome) {
    reply.value(nullptr);
  } else {
    reply.refuse(outcome.error());
  }
}

CommandBodies receiver_command_bodies(CommandContext& context) {
  // The groups shown assign with `bodies[name] = ...`, so a group's body replaces a default body
  // of the same name.
  CommandBodies bodies = default_command_bodies();
  add_pairing_commands(bodies, context);
  add_update_commands(bodies, context);
  add_sign_in_command(bodies, context);
  add_browser_commands(bodies, context);
  add_settings_commands(bodies, context);
  add_state_command(bodies, context);
  add_task_commands(bodies, context);
  add_project_commands(bodies, context);
  add_agent_choice_command(bodies, context);
  return bodies;
}

}  // namespace tidewell::app
