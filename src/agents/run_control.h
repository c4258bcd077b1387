#pragma once
// What the waits of one agent run share: the run's clock and limits, one
// wakeup that the agent's stream, the approval answers and the end of the
// agent process all notify, and that end once it is known.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "agents/agent_run.h"
#include "agents/agent_timing.h"
#include "kit/clock.h"
#include "kit/result.h"
#include "kit/wakeup.h"
#include "platform/process_tree.h"

namespace tidewell::agents {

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

 private:
  kit::Clock& clock_;
  const AgentTiming& timing_;
  std::shared_ptr<kit::Wakeup> wakeup_ = std::make_shared<kit::Wakeup>();
  mutable std::mutex mutex_;
  std::optional<Result<platform::ExitStatus>> exit_;
  std::jthread exit_watcher_;  // declared last: stopped and joined first
};

// No deadline.
inline constexpr kit::Clock::Instant kNoDeadline = kit::Clock::Instant::max();

}  // namespace tidewell::agents
