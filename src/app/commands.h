#pragma once
// The receiver's commands as the page invokes them: a name, an object of
// named arguments, one JSON answer. The dispatcher checks the name and the
// argument types, then starts the command's body as a task of its own, so
// no body waits behind another. The bodies come as a table.

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace tidewell::app {

// What one invocation answers: a JSON value, or the sentence of a refusal.
struct CommandAnswer {
  bool ok = false;
  std::string text;  // the value as JSON text, or the sentence
};

// Answers one invocation exactly once, from any thread; later answers are
// dropped.
class CommandReply {
 public:
  explicit CommandReply(std::function<void(CommandAnswer)> send);

  void value(const model::JsonValue& value) const;
  void json_text(std::string json) const;  // a value already written as JSON
  void refuse(std::string sentence) const;

 private:
  void answer(CommandAnswer answer) const;

  struct Once;
  std::shared_ptr<Once> once_;
};

// A command's work, given its checked arguments.
using CommandBody = std::function<void(const model::JsonValue& arguments, CommandReply reply)>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// Starts `work` as a task, or releases it unrun when no task can take it now.
using TaskStarter = std::function<void(std::function<void()> work)>;

// The shape of one page argument.
enum class ArgumentType { text, flag, text_list, config, optional_flag };

struct CommandArgument {
  std::string_view key;
  ArgumentType type;
};

// The receiver's commands with the arguments each reads, in the page's
// order.
struct CommandSpec {
  std::string_view name;
  std::vector<CommandArgument> arguments;
};
const std::vector<CommandSpec>& command_table();

// Every command's body: `receiver_platform` answers the platform word; a
// command whose body is not built yet refuses with `kCommandUnavailable`.
CommandBodies default_command_bodies();

inline constexpr std::string_view kCommandUnavailable = "This receiver command is not available in this build yet.";
inline constexpr std::string_view kCommandUnanswered = "The receiver could not finish this command.";
inline constexpr std::string_view kCommandsQueueFull =
    "The receiver is busy with too many commands. Try again in a moment.";

// Checks `arguments` against the command's table row: the sentence that names
// the first missing or mistyped argument and the command, or nothing.
std::optional<std::string> check_arguments(const CommandSpec& command, const model::JsonValue& arguments);

// For a name of the table: checks the arguments (a failure answers at once)
// and starts the body with `start_task`; true. A body that `start_task`
// releases unrun answers `kCommandsQueueFull`; one that ends without an
// answer (an exception included) answers `kCommandUnanswered`. For any other name: false,
// and nothing runs.
bool dispatch_command(std::string_view name, const model::JsonValue& arguments, CommandReply reply,
                      const CommandBodies& bodies, const TaskStarter& start_task);

}  // namespace tidewell::app
