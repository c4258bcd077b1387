#include "agent_setup/setup_guides.h"

#include "kit/detached_job.h"
#include "platform/web_opener.h"

namespace tidewell::agent_setup {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Result<std::string> unknown_agent_setup_error(std::string_view agent) {
  if (agent == "codex") return std::string("https://developers.openai.com/codex/cli");
  if (agent == "claude") return std::string("https://code.claude.com/docs/en/setup");
  if (agent == "antigravity") return std::string("https://antigravity.google/docs/getting-started?tab=cli");
  return fail("Choose an available agent to open its setup guide.");
}

std::shared_ptr<kit::Semaphore> setup_guide_lock() {
  static const auto lock = std::make_shared<kit::Semaphore>(1);
  return lock;
}

GuideOpening open_agent_setup_guide(const std::string& address, std::chrono::milliseconds limit,
                                    const GuideOpener& opener) {
  auto deadline = Clock::now() + limit;
  auto permit = opener.lock->acquire_until(deadline);
  if (!permit) return GuideOpening::timed_out;
  auto open = opener.open ? opener.open : platform::open_web_address;
  auto job = kit::DetachedJob<bool>::start(
      std::move(*permit),
      // `lock` keeps the semaphore alive until the permit is back.
      [open = std::move(open), address, lock = opener.lock] { return open(address); });
  auto answer = job.wait_until(deadline);
  if (!answer.ended) return GuideOpening::timed_out;
  if (!answer.value) return GuideOpening::failed;
  return *answer.value ? GuideOpening::opened : GuideOpening::not_opened;
}

}  // namespace tidewell::agent_setup
