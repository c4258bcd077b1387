#include "platform/desktop/main_loop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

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

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

// Kept from `open_desktop` for the life of the process.
GDBusConnection* session_bus = nullptr;
std::function<void()>* display_lost = nullptr;

// Xlib calls this once the display connection broke; returning would end
// the process, so the handler ends it itself.
int on_x_connection_lost(Display*) {
  if (display_lost != nullptr) (*display_lost)();
  ::_exit(1);
}

}  // namespace

Result<void> open_desktop(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
  // The session bus is connected once, here, and kept: the tray library asks
  // for it while the web view's threads connect too, and losing that race
  // leaves the tray without a bus. Without a session bus the receiver runs
  // on without a tray.
  session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return {};
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() { gtk_main_quit(); }

void run_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), drop_work);
}

void on_session_end(std::function<void()> on_end) {
  // Lives as long as the process: the handlers stay installed.
  auto* handler = new std::function<void()>(std::move(on_end));
  for (int number : {SIGHUP, SIGTERM, SIGINT}) g_unix_signal_add(number, on_signal, handler);
  if (session_bus != nullptr) {
    // Instead of the bus's own SIGTERM to this process.
    g_dbus_connection_set_exit_on_close(session_bus, FALSE);
    g_signal_connect(session_bus, "closed", G_CALLBACK(on_bus_closed), handler);
  }
}

void on_display_lost(std::function<void()> on_lost) {
  display_lost = new std::function<void()>(std::move(on_lost));
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_x_connection_lost);
}

}  // namespace tidewell::platform
