#include "app/stop.h"

#include <algorithm>

namespace tidewell::app {
namespace {

// Between two tries for a lock another holder keeps.
constexpr auto kLockRetry = std::chrono::milliseconds(1);

// Takes `mutex` unless `deadline` passes first on `clock`, trying again each `step`.
std::unique_lock<std::mutex> lock_before(std::mutex& mutex, kit::Clock& clock, kit::Clock::Instant deadline,
                                         kit::Clock::Duration step) {
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  while (!lock.owns_lock() && clock.now() < deadline) {
    clock.sleep_until(std::min(deadline, clock.now() + step), {});
    (void)lock.try_lock();
  }
  return lock;
}

}  // namespace

bool on_exit_request(kit::Shutdown& shutdown, const ExitRequest& request, const std::function<void()>& start_stop) {
  if (shutdown.exit_allowed) return true;
  if (!shutdown.exit_requested.exchange(true)) start_stop();
  return request.restart;
}

void stop_receiver(worker::Shared& shared, kit::Shutdown& shutdown, kit::Clock& clock, const StopTiming& timing,
                   const std::function<void()>& request_exit) {
  const auto limit = clock.now() + timing.limit;
  for (;;) {
    if (shutdown.exit_allowed) return;
    bool installing = false;
    bool idle = false;
    // A holder that keeps the lock past the limit does not hold the exit back.
    if (auto guard = lock_before(shared.mutex, clock, limit, timing.cycle); guard.owns_lock()) {
      worker::ReceiverState& state = shared.state;
      installing = state.update_installing;
      if (!installing) {
        // The live state itself: the pause holds even when the save fails.
        state.persisted.config.paused = true;
        state.force_heartbeat = true;
        state.view.connection = kStoppingStatus;
        (void)shared.saver(shared.settings_file, state.persisted);
        if (state.stop_sender) state.stop_sender->send();
        idle = !state.view.active && !state.busy;
      }
    }
    if (!installing && (idle || clock.now() >= limit)) {
      shutdown.exit_allowed = true;
      request_exit();
      return;
    }
    clock.sleep_for(timing.cycle, {});
  }
}

bool wait_for_exit_allowed(const kit::Shutdown& shutdown, kit::Clock& clock, const StopTiming& timing) {
  const auto deadline = clock.now() + timing.limit + timing.cycle;
  while (!shutdown.exit_allowed && clock.now() < deadline) {
    clock.sleep_until(std::min(deadline, clock.now() + timing.cycle), {});
  }
  return shutdown.exit_allowed;
}

std::unique_lock<std::mutex> lock_for_exit(worker::Shared& shared, kit::Clock& clock, kit::Clock::Duration limit) {
  return lock_before(shared.mutex, clock, clock.now() + limit, kLockRetry);
}

}  // namespace tidewell::app
