/*
 * Maps the three known agent names to their setup-guide addresses, and opens an address through
 * the platform's time-limited web opener with the opener's semaphore passed on.
 */
#include "agent_setup/setup_guides.h"

namespace tidewell::agent_setup {

Result<std::string> unknown_agent_setup_error(std::string_view agent) {
  if (agent == "codex") return std::string("https://developers.openai.com/codex/cli");
  if (agent == "claude") return std::string("https://code.claude.com/docs/en/setup");
  if (agent == "antigravity") return std::string("https://antigravity.google/docs/getting-started?tab=cli");
  return fail("Choose an available agent to open its setup guide.");
}

std::shared_ptr<kit::Semaphore> setup_guide_lock() {
  // A function-local static, so every caller, including each default GuideOpener, shares one
  // single-permit semaphore.
  static const auto lock = std::make_shared<kit::Semaphore>(1);
  return lock;
}

GuideOpening open_agent_setup_guide(const std::string& address, std::chrono::milliseconds limit,
                                    const GuideOpener& opener) {
  return platform::open_web_address_within(address, limit, {opener.open, opener.lock});
}

}  // namespace tidewell::agent_setup
