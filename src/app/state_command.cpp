/*
 * Answers the `receiver_state` command. Under `shared.mutex` it refreshes the view's derived
 * members and copies the view, and only after the lock is released does it write that copy as
 * JSON. A failure at either step becomes the command's refusal text.
 */
#include "app/state_command.h"

#include <mutex>
#include <utility>

#include "app/receiver_commands.h"
#include "platform/autostart.h"

namespace tidewell::app {

Result<model::ReceiverStateView> snapshot_receiver_state(
    worker::Shared& shared, const std::optional<std::filesystem::path>& autostart_entry) {
  std::lock_guard lock(shared.mutex);
  worker::ReceiverState& state = shared.state;
  model::ReceiverStateView& view = state.view;
  view.config = state.persisted.config;
  view.has_credential = state.credential_token.has_value();
  view.last_agent_session = state.persisted.last_agent_session;
  // No configuration folder to look in is a failed query too.
  auto enabled = autostart_entry ? platform::autostart_enabled(*autostart_entry) : Result<bool>(fail(""));
  if (!enabled) return fail(std::string(kCannotReadAutostart));
  view.autostart = *enabled;
  // Returning `view` copies it into the result, so the JSON writer works on a copy while others
  // keep changing the live view.
  return view;
}

Result<std::string> receiver_state(worker::Shared& shared,
                                   const std::optional<std::filesystem::path>& autostart_entry) {
  auto snapshot = snapshot_receiver_state(shared, autostart_entry);
  if (!snapshot) return fail(snapshot.error());
  auto json = model::write_receiver_state_view(std::move(*snapshot));
  // The writer's error is prefixed, so the refusal tells a serialization fault apart from the
  // sign-in one.
  if (!json) return fail("JSON error: " + json.error());
  return json;
}

void add_state_command(CommandBodies& bodies, CommandContext& context) {
  bodies["receiver_state"] = [&context](const model::JsonValue&, CommandReply reply) {
    auto json = receiver_state(context.shared, context.autostart_entry);
    if (json) {
      reply.json_text(std::move(*json));
    } else {
      reply.refuse(json.error());
    }
  };
}

}  // namespace tidewell::app
