#pragma once
// Each agent's setup guide: its maker's page on installing the command-line
// tool and signing in, opened in the person's default browser.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "kit/semaphore.h"
#include "platform/web_opener.h"

namespace tidewell::agent_setup {

// The guide of "codex", "claude" or "antigravity" (exactly these texts), or
// "Choose an available agent to open its setup guide.".
Result<std::string> unknown_agent_setup_error(std::string_view agent);

// One permit for the whole process: one guide is being opened at a time.
std::shared_ptr<kit::Semaphore> setup_guide_lock();

using GuideOpening = platform::WebOpening;

// How guides are opened; the defaults are the desktop's own.
struct GuideOpener {
  std::function<bool(const std::string& address)> open;  // the desktop's opener when empty
  std::shared_ptr<kit::Semaphore> lock = setup_guide_lock();
};

// The limit the window's command gives an opening, counted from the call.
inline constexpr std::chrono::milliseconds kSetupGuideLimit{5000};

// Opens `address` under the guides' permit within `limit`, the wait for the
// permit included (see `platform::open_web_address_within`); an opening
// already started runs on to its end, so the next request waits for it.
GuideOpening open_agent_setup_guide(const std::string& address,
                                    std::chrono::milliseconds limit = kSetupGuideLimit,
                                    const GuideOpener& opener = {});

}  // namespace tidewell::agent_setup
