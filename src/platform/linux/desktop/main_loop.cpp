#include "platform/desktop/main_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <memory>

namespace tidewell::platform {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> open_desktop(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
  // The session bus is connected once, here, and kept: the tray library asks
  // for it while the web view's threads connect too, and losing that race
  // leaves the tray without a bus. Without a session bus the receiver runs
  // on without a tray.
  (void)g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return {};
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() { gtk_main_quit(); }

void run_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), drop_work);
}

void on_termination_signals(std::function<void()> on_termination) {
  // Lives as long as the process: the handlers stay installed.
  auto* handler = new std::function<void()>(std::move(on_termination));
  g_unix_signal_add(SIGTERM, on_signal, handler);
  g_unix_signal_add(SIGINT, on_signal, handler);
}

}  // namespace tidewell::platform
