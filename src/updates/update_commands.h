#pragma once
// The background update loop and the window's two update commands.

#include <chrono>
#include <stop_token>

#include "kit/clock.h"
#include "kit/result.h"
#include "updates/update_context.h"

namespace tidewell::updates {

struct UpdateLoopTiming {
  std::chrono::seconds tick{60};               // between two passes
  std::chrono::seconds check_interval{21600};  // between completed automatic checks
};

// While automatic updates are on: checks at once, then again once a check
// has completed `check_interval` ago, and tries the automatic installation
// in every pass. Ends at the first pass that sees the exit request, or when
// `stop` is requested.
void update_loop(UpdateContext& context, kit::Clock& clock, std::stop_token stop,
                 UpdateLoopTiming timing = {});

// The command `check_for_updates`: starts a check as a task of its own and
// answers at once, or refuses while an installation runs or a check shows
// "checking".
Result<void> check_for_updates(UpdateContext& context);

// The command `install_update`: starts the person's installation as a task
// of its own and answers at once, or refuses while the receiver is busy or
// no update is available.
Result<void> install_update(UpdateContext& context);

// The commands' tasks: a check whose result is dropped, and an installation
// whose refusal or failure becomes the shown message (unless an
// installation is under way).
void check_for_updates_task(UpdateContext& context);
void install_update_task(UpdateContext& context);

}  // namespace tidewell::updates
