/*
 * Turns the JSON text of a page message into a dispatch and wraps every answer in the ok/value or
 * ok/error envelope.
 */
#include "app/page_bridge.h"

namespace tidewell::app {
namespace {

std::string envelope(const CommandAnswer& answer) {
  // A value is already JSON text and is spliced in as is, while a refusal sentence is encoded as a
  // JSON string, e.g. {"ok":false,"error":"x"}.
  if (answer.ok) return R"({"ok":true,"value":)" + answer.text + "}";
  return R"({"ok":false,"error":)" +
         model::JsonValue(answer.text).dump(-1, ' ', false, model::JsonValue::error_handler_t::replace) + "}";
}

}  // namespace

void answer_page_message(const std::string& json, std::function<void(std::string)> reply,
                         const CommandBodies& bodies, const TaskStarter& start_task) {
  CommandReply answer([reply = std::move(reply)](CommandAnswer a) { reply(envelope(a)); });
  auto message = model::parse_json(json);
  if (!message || !message->is_object() || !message->contains("command") || !(*message)["command"].is_string()) {
    answer.refuse(std::string(kUnreadableMessage));
    return;
  }
  const std::string name = (*message)["command"].get<std::string>();
  model::JsonValue arguments = model::JsonValue::object();
  // Missing or non-object args become an empty object, so the argument check names what is missing
  // instead of the message counting as unreadable.
  if (auto found = message->find("args"); found != message->end() && found->is_object()) arguments = *found;
  if (!dispatch_command(name, arguments, answer, bodies, start_task)) answer.refuse(std::string(kUnknownCommand));
}

}  // namespace tidewell::app
