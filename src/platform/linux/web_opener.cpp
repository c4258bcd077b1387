/*
 * Opens web addresses through GIO's default handler. The bounded variant first takes the opener's
 * semaphore permit, then runs the opening as a detached job that holds the permit, so only one
 * opening of that kind runs at a time. The caller waits no longer than its limit, even when the
 * opening itself runs on.
 */
#include "platform/web_opener.h"

#include <gio/gio.h>

#include "kit/detached_job.h"

namespace tidewell::platform {

bool open_web_address(const std::string& address) {
  // A NUL would cut c_str() short, so the handler would get a different address.
  if (address.find('\0') != std::string::npos) return false;
  GError* error = nullptr;
  gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return opened == TRUE;
}

WebOpening open_web_address_within(const std::string& address, std::chrono::milliseconds limit,
                                   const WebOpener& opener) {
  // This one deadline bounds both the wait for the permit and the wait for the answer.
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto permit = opener.lock->acquire_until(deadline);
  if (!permit) return WebOpening::timed_out;
  auto open = opener.open ? opener.open : open_web_address;
  auto job = kit::DetachedJob<bool>::start(
      std::move(*permit),
      // `lock` keeps the semaphore alive until the permit is back.
      [open = std::move(open), address, lock = opener.lock] { return open(address); });
  auto answer = job.wait_until(deadline);
  if (!answer.ended) return WebOpening::timed_out;
  if (!answer.value) return WebOpening::failed;
  return *answer.value ? WebOpening::opened : WebOpening::not_opened;
}

}  // namespace tidewell::platform
