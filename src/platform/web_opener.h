#pragma once
// Opening a web address in the person's default browser.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kit/semaphore.h"

namespace tidewell::platform {

// Hands `address` to the desktop's default handler of its scheme, started
// directly (no shell). True when the handler was started. Blocks while the
// desktop starts it, so callers keep it off threads that must stay
// responsive. The desktop's settings are read once per process.
bool open_web_address(const std::string& address);

// Opens of one kind: how an address is opened and the permit that lets one
// open of that kind run at a time.
struct WebOpener {
  std::function<bool(const std::string& address)> open;  // `open_web_address` when empty
  std::shared_ptr<kit::Semaphore> lock;
};

enum class WebOpening {
  opened,      // the browser was started
  not_opened,  // the desktop could not start a handler
  failed,      // the opening ended without an answer
  timed_out,   // the caller's limit passed first
};

// Waits for the opener's permit, then opens `address` on a thread of its own
// that holds the permit until the opener returns, and waits for its answer.
// When `limit` passes first (the wait for the permit included) the answer is
// `timed_out`; an opening already started runs on to its end, so the next
// request of its kind waits for it.
WebOpening open_web_address_within(const std::string& address, std::chrono::milliseconds limit,
                                   const WebOpener& opener);

}  // namespace tidewell::platform
