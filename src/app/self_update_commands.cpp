/*
 * Registers the two update bodies only when the context carries update operations.
 */
#include "app/self_update_commands.h"

#include "updates/update_commands.h"

namespace tidewell::app {

void add_update_commands(CommandBodies& bodies, CommandContext& context) {
  if (context.updates == nullptr) return;
  updates::UpdateContext& operations = *context.updates;
  // Captures `operations` by reference, so the `UpdateContext` must outlive the bodies.
  bodies["check_for_updates"] = [&operations](const model::JsonValue&, CommandReply reply) {
    answer_outcome(reply, updates::check_for_updates(operations));
  };
  bodies["install_update"] = [&operations](const model::JsonValue&, CommandReply reply) {
    answer_outcome(reply, updates::install_update(operations));
  };
}

}  // namespace tidewell::app
