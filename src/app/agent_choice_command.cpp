/*
 * Opens a file dialog for the agent executable and answers with the chosen path as a JSON value,
 * with null when the dialog is dismissed, or with a refusal when the choice is not local, the
 * dialog failed or the path cannot be converted.
 */
#include "app/agent_choice_command.h"

#include <string>

namespace tidewell::app {

void add_agent_choice_command(CommandBodies& bodies, CommandContext& context) {
  bodies["choose_agent"] = [&context](const model::JsonValue&, CommandReply reply) {
    using Kind = platform::FolderChoice::Kind;
    platform::FolderChoice choice = context.dialogs->choose_file(std::string(kAgentChoiceTitle));
    switch (choice.kind) {
      case Kind::dismissed:
        return reply.value(nullptr);
      case Kind::not_local:
        return reply.refuse("This executable is unavailable.");
      case Kind::failed:
        return reply.refuse(std::string(kCommandUnanswered));
      case Kind::chosen:
        break;
    }
    auto path = model::path_value(choice.path);
    if (!path) return reply.refuse(path.error());
    reply.value(*path);
  };
}

}  // namespace tidewell::app
