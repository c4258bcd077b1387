/*
 * Holds the state that one run's waits share. The agent's stream notifies the shared wakeup. When
 * the run has a child process, a background thread waits for it to end, records its status or the
 * wait's failure under the mutex, then notifies the same wakeup so a sleeping wait() wakes and can
 * read exit().
 */
#include "agents/run_control.h"

#include <chrono>

namespace tidewell::agents {

RunControl::RunControl(kit::Clock& clock, const AgentTiming& timing, AgentRun& run)
    : clock_(clock), timing_(timing) {
  run.stream.watch(wakeup_);
  platform::ProcessTree* child = run.child.get();
  if (child == nullptr) return;
  exit_watcher_ = std::jthread([this, child](std::stop_token stop) {
    for (;;) {
      // The limit only bounds one round; the end or the stop ends the loop.
      auto waited = child->wait(std::chrono::hours(1), stop);
      // Only the jthread's own stop, raised when RunControl is destroyed, ends the thread here
      // without recording an end.
      if (waited.ok() && waited->end == platform::WaitOutcome::End::stopped) return;
      if (waited.ok() && waited->end == platform::WaitOutcome::End::timed_out) continue;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (waited.ok()) {
          exit_.emplace(waited->status);
        } else {
          exit_.emplace(waited.failure());
        }
      }
      wakeup_->notify();
      return;
    }
  });
}

RunControl::~RunControl() = default;

void RunControl::wait(std::uint64_t mark, kit::Clock::Instant deadline, std::stop_token stop) const {
  wakeup_->wait(clock_, mark, deadline, std::move(stop));
}

std::optional<Result<platform::ExitStatus>> RunControl::exit() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return exit_;
}

}  // namespace tidewell::agents
