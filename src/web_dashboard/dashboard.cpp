/*
 * Builds the account page address from the stored service address. It opens that address through
 * the platform opener under one process-wide permit.
 */
#include "web_dashboard/dashboard.h"

#include "model/api_root.h"
#include "model/url.h"

namespace tidewell::web_dashboard {

Result<std::string> dashboard_url(std::string_view api_root) {
  auto root = model::validate_api_root(api_root);
  if (!root) return fail(std::string(kNoValidServer));
  auto url = model::parse_url(*root);
  if (!url) return fail(std::string(kCouldNotOpen));
  url->path = {"account.html"};
  url->query.reset();
  url->fragment = "computers";
  return url->href();
}

std::shared_ptr<kit::Semaphore> dashboard_lock() {
  // A function-local static is created once, thread-safely, so every call shares the same
  // one-permit semaphore.
  static const auto lock = std::make_shared<kit::Semaphore>(1);
  return lock;
}

platform::WebOpening open_dashboard_page(const std::string& address, std::chrono::milliseconds limit,
                                         std::function<bool(const std::string&)> open) {
  return platform::open_web_address_within(address, limit, {std::move(open), dashboard_lock()});
}

}  // namespace tidewell::web_dashboard
