#include "app/sign_in_command.h"

#include <mutex>

#include "updates/update_status.h"

namespace tidewell::app {
namespace {

Result<void> switch_sign_in_start(const CommandContext& context, bool enabled) {
  if (!context.autostart_entry) return fail("No configuration folder for the sign-in entry.");
  if (!enabled) return platform::remove_autostart_entry(*context.autostart_entry);
  if (!context.autostart_program) return fail("The program's own path is unknown.");
  return platform::write_autostart_entry(*context.autostart_entry, *context.autostart_program);
}

// Switches start at sign-in with the state lock held, so no update
// installation begins while the entry changes. The entry's own error is not
// shown; the next state read tells what the desktop now has.
void set_autostart(CommandContext& context, bool enabled, const CommandReply& reply) {
  std::lock_guard lock(context.shared.mutex);
  if (context.shared.state.update_installing) return reply.refuse(std::string(updates::kInstallingRefusal));
  if (!switch_sign_in_start(context, enabled)) return reply.refuse(std::string(kCannotChangeSignIn));
  reply.value(nullptr);
}

}  // namespace

void add_sign_in_command(CommandBodies& bodies, CommandContext& context) {
  bodies["set_autostart"] = [&context](const model::JsonValue& arguments, CommandReply reply) {
    set_autostart(context, arguments.at("enabled").get<bool>(), reply);
  };
}

}  // namespace tidewell::app
