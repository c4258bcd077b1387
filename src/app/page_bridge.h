#pragma once
// The page's side of the commands: each message of the page is
// {"command": name, "args": {...}} and gets {"ok": true, "value": ...} or
// {"ok": false, "error": "<sentence>"}.

#include <functional>
#include <string>

#include "app/commands.h"

namespace tidewell::app {

inline constexpr std::string_view kUnknownCommand = "The receiver has no such command.";
inline constexpr std::string_view kUnreadableMessage = "The receiver could not read this command.";

// Reads one message, dispatches it and answers through `reply` (JSON text).
void answer_page_message(const std::string& json, std::function<void(std::string)> reply,
                         const CommandBodies& bodies, const TaskStarter& start_task);

}  // namespace tidewell::app
