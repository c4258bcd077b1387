#pragma once
// The commands that act on a task the window shows: the running one
// (`stop_task`, `answer_approval`) and the saved agent session
// (`open_claude_session`).

#include <string_view>

#include "app/commands.h"
#include "kit/result.h"
#include "worker/shared.h"

namespace tidewell::app {

struct CommandContext;

// Refuses in order: an update installing, a task or a connection request
// under way, no saved session for `task_id` (compared byte for byte); then
// answers why the session cannot be handed over from here.
Result<void> open_claude_session(worker::Shared& shared, std::string_view task_id);

void add_task_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
