#pragma once
// The GTK side of the application window, for tests that drive the page.

#include <webkit2/webkit2.h>

#include "platform/desktop/app_window.h"

namespace tidewell::platform {

// Null until the window's first show.
WebKitWebView* web_view_of(AppWindow& window);
GtkWindow* gtk_window_of(AppWindow& window);

}  // namespace tidewell::platform
