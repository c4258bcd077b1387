#pragma once
// The service's "Computers & Tasks" page: its address on the stored service
// and opening it in the person's default browser, one open at a time.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "kit/semaphore.h"
#include "platform/web_opener.h"

namespace tidewell::web_dashboard {

inline constexpr std::string_view kNoValidServer =
    "Save a valid Tidewell server in Connection settings before opening Computers & Tasks.";
inline constexpr std::string_view kCouldNotOpen =
    "Could not open Computers & Tasks. Check your default browser and try again.";

// The account page "/account.html#computers" at the scheme, host and port
// of the stored service address `api_root` (its own path and query are
// replaced), or one of the two sentences above.
Result<std::string> dashboard_url(std::string_view api_root);

// One permit for the whole process: one dashboard open at a time, apart
// from the setup guides' opens.
std::shared_ptr<kit::Semaphore> dashboard_lock();

// The limit the window's command gives an open, counted from the call.
inline constexpr std::chrono::milliseconds kDashboardLimit{5000};

// Opens `address` under the dashboard's permit within `limit`, the wait for
// the permit included; an open already started runs on to its end and only
// then frees the permit. `open` is the desktop's opener when empty.
platform::WebOpening open_dashboard_page(const std::string& address,
                                         std::chrono::milliseconds limit = kDashboardLimit,
                                         std::function<bool(const std::string&)> open = {});

}  // namespace tidewell::web_dashboard
