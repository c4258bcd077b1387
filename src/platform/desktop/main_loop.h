#pragma once
// The desktop's event loop on the main thread: the window, the tray and the
// page all live on it. Other threads hand work to it with `run_on_main`.

#include <functional>
#include <string>

#include "kit/result.h"

namespace tidewell::platform {

// Connects to the display. The failure names why it cannot.
Result<void> open_desktop(int& argc, char**& argv);

// Runs the loop until `quit_main_loop`.
void run_main_loop();
void quit_main_loop();

// Runs `work` on the main thread, soon; callable from any thread.
void run_on_main(std::function<void()> work);

// Calls `on_end` on the main thread for each SIGHUP, SIGTERM and SIGINT and
// when the session bus closes: the session, or a person, ending the program.
void on_session_end(std::function<void()> on_end);

// Calls `on_lost` once the display connection is lost. The event loop cannot
// run again then: `on_lost` runs on the thread that found the loss and must
// end the process itself.
void on_display_lost(std::function<void()> on_lost);

}  // namespace tidewell::platform
