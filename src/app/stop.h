#pragma once
// The orderly stop. No exit request ends the receiver directly: the first
// starts the stop task, which pauses receiving, saves that, stops a running
// task and allows the exit once nothing is in progress, or once the limit
// has passed, also while another holder keeps the receiver-state lock (the
// outboxes keep a task that did not end for the next start).
// While an update installs, the stop waits and changes nothing.

#include <chrono>
#include <functional>
#include <mutex>

#include "kit/clock.h"
#include "kit/shutdown.h"
#include "worker/shared.h"

namespace tidewell::app {

struct ExitRequest {
  int code = 0;
  // The update's restart: never held back.
  bool restart = false;
};

struct StopTiming {
  std::chrono::milliseconds cycle{100};
  std::chrono::seconds limit{60};  // after the first request, unless an update installs
};

inline constexpr std::string_view kStoppingStatus = "Stopping receiver";

// Decides one exit request: true when it may end the process now. The first
// request (of any kind) calls `start_stop` once; later ones are held back
// until the stop allows the exit.
bool on_exit_request(kit::Shutdown& shutdown, const ExitRequest& request, const std::function<void()>& start_stop);

// The stop task: repeats its cycle on `clock` until it allows the exit, then
// sets `exit_allowed` and calls `request_exit`. Returns early, doing
// nothing more, when the exit was allowed by someone else (the update).
void stop_receiver(worker::Shared& shared, kit::Shutdown& shutdown, kit::Clock& clock, const StopTiming& timing,
                   const std::function<void()>& request_exit);

// With no event loop left to carry the stop's exit request: waits on `clock`
// until the stop (or the update) allows the exit, at most the stop's limit
// and a cycle. True when it was allowed.
bool wait_for_exit_allowed(const kit::Shutdown& shutdown, kit::Clock& clock, const StopTiming& timing);

// The receiver-state lock held for the process's end, so no save is cut
// short; not held when a holder keeps it past `limit`.
std::unique_lock<std::mutex> lock_for_exit(worker::Shared& shared, kit::Clock& clock, kit::Clock::Duration limit);

}  // namespace tidewell::app
