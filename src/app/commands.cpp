/*
 * Validates and dispatches page commands against a fixed table of names and argument types, and
 * gives each invocation a reply that answers exactly once. dispatch_command looks up the name,
 * checks the arguments, finds the body and hands it to the task starter wrapped so that an unrun
 * task still answers; CommandReply copies share one Once whose destructor answers if nothing did.
 */
#include "app/commands.h"

#include <atomic>

#include "api/host_platform.h"
#include "model/config.h"

namespace tidewell::app {
namespace {

using Type = ArgumentType;

// Of the command names, the shortest has 9 bytes and the longest 21.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 21;

std::string_view type_words(ArgumentType type) {
  switch (type) {
    case Type::text: return "a string";
    case Type::flag: return "a boolean";
    case Type::text_list: return "an array of strings";
    case Type::config: return "a settings object";
    case Type::optional_flag: return "a boolean or null";
  }
  return "";
}

// Settings arguments are checked by parsing the whole object, so anything config_from_value
// rejects counts as the wrong type.
bool has_type(const model::JsonValue& value, ArgumentType type) {
  switch (type) {
    case Type::text: return value.is_string();
    case Type::flag: return value.is_boolean();
    case Type::optional_flag: return value.is_boolean() || value.is_null();
    case Type::text_list:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case Type::config: return model::config_from_value(value).ok();
  }
  return false;
}

}  // namespace

// Shared by every copy of one CommandReply and destroyed with the last copy, which is when an
// unanswered invocation is finally answered.
struct CommandReply::Once {
  std::function<void(CommandAnswer)> send;
  std::atomic<bool> answered{false};
  // A body that ended without answering still answers, so no page waits for ever.
  ~Once() {
    if (!answered) send({false, std::string(kCommandUnanswered)});
  }
};

CommandReply::CommandReply(std::function<void(CommandAnswer)> send) : once_(std::make_shared<Once>()) {
  once_->send = std::move(send);
}

void CommandReply::answer(CommandAnswer answer) const {
  // The exchange lets exactly one answer through even when copies answer from different threads at
  // once.
  if (once_->answered.exchange(true)) return;
  once_->send(std::move(answer));
}

void CommandReply::value(const model::JsonValue& value) const {
  // Compact JSON; invalid UTF-8 in strings is replaced rather than making dump throw.
  answer({true, value.dump(-1, ' ', false, model::JsonValue::error_handler_t::replace)});
}

void CommandReply::json_text(std::string json) const { answer({true, std::move(json)}); }

void CommandReply::refuse(std::string sentence) const { answer({false, std::move(sentence)}); }

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"receiver_state", {}},
      {"receiver_platform", {}},
      {"save_settings", {{"config", Type::config}}},
      {"scan_agents", {}},
      {"begin_pairing", {}},
      {"disconnect", {}},
      {"set_paused", {{"paused", Type::flag}}},
      {"set_autostart", {{"enabled", Type::flag}}},
      {"stop_task", {{"taskId", Type::text}}},
      {"answer_approval", {{"id", Type::text}, {"approve", Type::flag}}},
      {"open_agent_setup", {{"agent", Type::text}}},
      {"choose_agent", {}},
      {"open_claude_session", {{"taskId", Type::text}}},
      {"open_web_dashboard", {}},
      {"check_for_updates", {}},
      {"install_update", {}},
      {"scan_projects", {{"roots", Type::text_list}, {"includeRecentWorkspaces", Type::flag}}},
      {"share_project_catalog", {{"projectIds", Type::text_list}}},
      {"clear_project_catalog", {}},
      {"choose_project_folder", {}},
      {"choose_folder", {{"forSearch", Type::optional_flag}}},
  };
  return table;
}

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  for (const CommandSpec& command : command_table()) {
    // Each table name first gets a refusing body, so a name without a real body still refuses.
    bodies[std::string(command.name)] = [](const model::JsonValue&, CommandReply reply) {
      reply.refuse(std::string(kCommandUnavailable));
    };
  }
  bodies["receiver_platform"] = [](const model::JsonValue&, CommandReply reply) {
    reply.value(std::string(api::kHostPlatform));
  };
  return bodies;
}

std::optional<std::string> check_arguments(const CommandSpec& command, const model::JsonValue& arguments) {
  for (const CommandArgument& argument : command.arguments) {
    const bool optional = argument.type == Type::optional_flag;
    // Arguments that are not an object count as having no members, so then only commands with no
    // arguments or only optional ones pass, e.g. choose_folder passes and set_paused refuses.
    auto found = arguments.is_object() ? arguments.find(argument.key) : arguments.end();
    const bool present = arguments.is_object() && found != arguments.end();
    // A present argument must have its type even when optional; e.g. forSearch given as "yes"
    // refuses with "The command choose_folder needs the argument forSearch as a boolean or null."
    if (present ? has_type(*found, argument.type) : optional) continue;
    return "The command " + std::string(command.name) + " needs the argument " + std::string(argument.key) +
           " as " + std::string(type_words(argument.type)) + ".";
  }
  return std::nullopt;
}

bool dispatch_command(std::string_view name, const model::JsonValue& arguments, CommandReply reply,
                      const CommandBodies& bodies, const TaskStarter& start_task) {
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  const CommandSpec* command = nullptr;
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) command = &spec;
  }
  if (command == nullptr) return false;
  if (auto refusal = check_arguments(*command, arguments)) {
    reply.refuse(std::move(*refusal));
    return true;
  }
  auto body = bodies.find(name);
  // A table name with no body still counts as handled, so the page hears it is unavailable rather
  // than unknown.
  if (body == bodies.end()) {
    reply.refuse(std::string(kCommandUnavailable));
    return true;
  }
  // Refuses when released unrun, which changes nothing.
  struct Invocation {
    CommandBody work;
    model::JsonValue arguments;
    CommandReply reply;
    bool started = false;
    ~Invocation() {
      if (!started) reply.refuse(std::string(kCommandsQueueFull));
    }
  };
  auto invocation = std::make_shared<Invocation>(body->second, arguments, std::move(reply));
  start_task([invocation] {
    // Set before the body runs, so a body that throws skips the queue-full refusal and the shared
    // reply answers kCommandUnanswered instead.
    invocation->started = true;
    invocation->work(invocation->arguments, invocation->reply);
  });
  return true;
}

}  // namespace tidewell::app
