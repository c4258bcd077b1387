/*
 * Registers the task commands. `stop_task` and `answer_approval` pass their arguments to the
 * worker's functions, while `open_claude_session` checks receiver state here under `shared.mutex`.
 * Each body turns its `Result<void>` into the reply through `answer`: a null value on success,
 * otherwise the error text as the refusal.
 */
#include "app/task_commands.h"

#include <mutex>
#include <string>

#include "agents/claude_driver.h"
#include "app/receiver_commands.h"
#include "updates/update_status.h"
#include "worker/task_commands.h"

namespace tidewell::app {
namespace {

const std::string& text_argument(const model::JsonValue& arguments, const char* key) {
  // Returns a reference into `arguments`, so it is valid only while that object lives; each body
  // uses it within the same call.
  return arguments.at(key).get_ref<const std::string&>();
}

// Null when done, else the refusal.
void answer(const CommandReply& reply, const Result<void>& done) {
  if (done) {
    reply.value(nullptr);
  } else {
    reply.refuse(done.error());
  }
}

}  // namespace

Result<void> open_claude_session(worker::Shared& shared, std::string_view task_id) {
  std::lock_guard lock(shared.mutex);
  const worker::ReceiverState& state = shared.state;
  if (state.update_installing) return fail(std::string(updates::kInstallingRefusal));
  if (state.view.active || state.busy) {
    return fail("Wait for the current task or connection request before opening a saved session.");
  }
  const auto& saved = state.persisted.last_agent_session;
  if (!saved || saved->task_id != task_id) return fail("This saved Claude session is no longer available.");
  // The driver's text is wrapped in `fail`, so even after every check passes this path refuses,
  // with that text as the reason.
  return fail(agents::open_saved_claude_session(*saved));
}

void add_task_commands(CommandBodies& bodies, CommandContext& context) {
  worker::Shared& shared = context.shared;
  // The bodies capture `shared` by reference, so the command context must outlive `bodies`.
  bodies["stop_task"] = [&shared](const model::JsonValue& arguments, CommandReply reply) {
    answer(reply, worker::stop_task(shared, text_argument(arguments, "taskId")));
  };
  bodies["answer_approval"] = [&shared](const model::JsonValue& arguments, CommandReply reply) {
    answer(reply, worker::answer_approval(shared, text_argument(arguments, "id"),
                                          arguments.at("approve").get<bool>()));
  };
  bodies["open_claude_session"] = [&shared](const model::JsonValue& arguments, CommandReply reply) {
    answer(reply, open_claude_session(shared, text_argument(arguments, "taskId")));
  };
}

}  // namespace tidewell::app
