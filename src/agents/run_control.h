#pragma once
// What the waits of one agent run share: the run's clock and limits, one
// wakeup that the agent's stream, the approval answers and the end of the
// agent process all notify, and that end once it is known.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "agents/agent_run.h"
#include "agents/agent_stream.h"
#include "agents/agent_timing.h"
#include "kit/clock.h"
#include "kit/result.h"
#include "kit/wakeup.h"
#include "platform/process_tree.h"

namespace tidewell::agents {

// No deadline.
inline constexpr kit::Clock::Instant kNoDeadline = kit::Clock::Instant::max();

// What one look at a wait's sources found: whether anything was there, and
// the wait's end once it came.
template <class R>
struct WaitPass {
  bool took = false;
  std::optional<R> end;
};

// A wait's limit as it stands at one pass, and the failure once it passed.
struct WaitLimit {
  kit::Clock::Instant at = kNoDeadline;
  std::string_view failure;
};

class RunControl {
 public:
  // Watches `run`'s stream and the end of its process until destroyed; must
  // be destroyed before the run is released.
  RunControl(kit::Clock& clock, const AgentTiming& timing, AgentRun& run);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  kit::Clock& clock() const { return clock_; }
  const AgentTiming& timing() const { return timing_; }
  const std::shared_ptr<kit::Wakeup>& wakeup() const { return wakeup_; }

  // A wait on several sources: take a mark, look at every source, then wait
  // for a change after the mark, the deadline or the stop.
  std::uint64_t mark() const { return wakeup_->mark(); }
  void wait(std::uint64_t mark, kit::Clock::Instant deadline, std::stop_token stop) const;

  // How the agent process ended, once it has; a failure is why it could not
  // be waited for.
  std::optional<Result<platform::ExitStatus>> exit() const;

  // Every wait of a run has this shape. On every pass, whether the last one
  // found something or not, the stop ends the wait (kAgentWaitStopped), then
  // the limit `limit()` gives now; only then `look()` takes a bounded part of
  // what its sources hold, without waiting, and answers a WaitPass<R>. A pass
  // that found nothing sleeps until something changes, the limit or the
  // stop. So no amount of output holds a wait past its stop or its limit.
  template <class R, class Limit, class Look>
  R await(const std::stop_token& stop, Limit&& limit, Look&& look) const {
    for (;;) {
      if (stop.stop_requested()) return fail(std::string(kAgentWaitStopped));
      const WaitLimit current = limit();
      if (clock_.now() >= current.at) return fail(std::string(current.failure));
      auto before = mark();
      WaitPass<R> pass = look();
      if (pass.end) return std::move(*pass.end);
      if (!pass.took) wait(before, current.at, stop);
    }
  }

 private:
  kit::Clock& clock_;
  const AgentTiming& timing_;
  std::shared_ptr<kit::Wakeup> wakeup_ = std::make_shared<kit::Wakeup>();
  mutable std::mutex mutex_;
  std::optional<Result<platform::ExitStatus>> exit_;
  std::jthread exit_watcher_;  // declared last: stopped and joined first
};

}  // namespace tidewell::agents
