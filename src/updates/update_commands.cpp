/*
 * Runs the background update loop and the window's two update commands. Each command first checks
 * for refusals under the receiver-state lock, then hands its work to `start_task`, so the command
 * answers at once. The loop reads the automatic setting under that lock and releases it. When a
 * check is due it runs one, then tries the automatic installation and sleeps for one tick.
 */
#include "updates/update_commands.h"

#include <optional>

#include "updates/install_gate.h"
#include "updates/update_check.h"
#include "updates/update_install.h"
#include "updates/update_status.h"

namespace tidewell::updates {

void update_loop(UpdateContext& context, kit::Clock& clock, std::stop_token stop, UpdateLoopTiming timing) {
  std::optional<kit::Clock::Instant> last_check;
  while (!stop.stop_requested()) {
    bool automatic = false;
    {
      std::lock_guard lock(context.shared.mutex);
      // The setting is copied and the lock is released before any update work. `run_update_check`
      // and `install_pending_update` take the operation lock first, so they must not be entered
      // while the receiver-state lock is held.
      automatic = context.shared.state.persisted.config.automatic_updates;
    }
    if (context.shutdown.exit_requested.load()) return;
    if (automatic) {
      // A check is due on the first pass, or once the last completed check is at least
      // `check_interval` old. For example, with 21600 s, a check completed at t=0 makes the next
      // one due at t=21600.
      const bool due = !last_check || std::chrono::duration_cast<std::chrono::seconds>(
                                          clock.now() - *last_check) >= timing.check_interval;
      // Only a completed check moves `last_check`. A refused check, for example while another
      // operation runs, is tried again on the next tick.
      if (due && run_update_check(context)) last_check = clock.now();
      (void)install_pending_update(context, true);
    }
    if (!clock.sleep_for(timing.tick, stop)) return;
  }
}

Result<void> check_for_updates(UpdateContext& context) {
  {
    std::lock_guard lock(context.shared.mutex);
    const worker::ReceiverState& state = context.shared.state;
    if (state.update_installing) return fail(std::string(kInstallingRefusal));
    // This is only a pre-check. `run_update_check` still refuses when the operation lock is taken,
    // and the task drops that refusal.
    if (state.view.update.phase == "checking") return fail("An update check is already running.");
  }
  // The task captures `context` by reference, so the context must outlive every started task.
  context.start_task([&context] { check_for_updates_task(context); });
  return {};
}

Result<void> install_update(UpdateContext& context) {
  {
    std::lock_guard lock(context.shared.mutex);
    const worker::ReceiverState& state = context.shared.state;
    if (install_blocked(state)) return fail(std::string(kBusyRefusal));
    if (!state.view.update.available_version) return fail("Check for an available update first.");
  }
  context.start_task([&context] { install_update_task(context); });
  return {};
}

void check_for_updates_task(UpdateContext& context) { (void)run_update_check(context); }

void install_update_task(UpdateContext& context) {
  auto installed = install_pending_update(context, false);
  if (installed) return;
  std::lock_guard lock(context.shared.mutex);
  worker::ReceiverState& state = context.shared.state;
  // While an installation is under way, its own status message stays. A refusal such as
  // `kOperationRunning` does not overwrite it.
  if (!state.update_installing) state.view.update.message = installed.error();
}

}  // namespace tidewell::updates
