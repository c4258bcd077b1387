/*
 * Carries out the window's stop and approval commands under the shared lock. Each first checks
 * that the id it names still matches the task or approval shown, then signals the run through the
 * sender that the task run stored in the state. Once no run holds that sender, the command fails.
 */
#include "worker/task_commands.h"

namespace tidewell::worker {

Result<void> stop_task(Shared& shared, std::string_view task_id) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  if (!state.view.active || state.view.active->id != task_id) {
    return fail("This task is no longer active. Refresh before stopping another task.");
  }
  if (!state.stop_sender) return fail("There is no active task.");
  if (!state.stop_sender->send()) return fail("The task already finished.");
  return {};
}

Result<void> answer_approval(Shared& shared, std::string_view id, bool approve) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  auto& active = state.view.active;
  if (!active || !active->approval || active->approval->id != id) {
    return fail("This approval request is no longer active.");
  }
  if (!state.approval_answer_sender) return fail("The task already finished.");
  // try_send is used because the lock is held; any status but sent leaves the shown approval in
  // place, so the person can answer again.
  auto sent = state.approval_answer_sender->try_send(model::ApprovalAnswer{std::string(id), approve});
  if (sent != kit::SendStatus::sent) return fail("Cannot answer this approval request. Try again.");
  if (state.approval_queue.empty()) {
    active->approval.reset();
    active->status = "running";
  } else {
    active->approval = std::move(state.approval_queue.front());
    state.approval_queue.pop_front();
    active->status = "needs_approval";
  }
  return {};
}

}  // namespace tidewell::worker
