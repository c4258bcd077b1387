/*
 * Sends a task's final report through an outbox. deliver_task_result clears the run's live state,
 * saves the report as pending_report and posts it; confirm_report_delivered then clears receipt,
 * report and claim in one save. Each state change first checks the connection identity, and the
 * receipt's task id where a task is named, so results for a replaced connection or task leave the
 * stored records alone.
 */
#include "worker/result_delivery.h"

#include "api/endpoints.h"
#include "model/task.h"
#include "model/display_text.h"

namespace tidewell::worker {
namespace {

// The stored receipt is the one of `task_id`, under the same connection.
bool holds_receipt(const ReceiverState& state, const model::ConnectionIdentity& identity,
                   std::string_view task_id) {
  return model::same_connection(identity, state.persisted) && state.persisted.receipt &&
         state.persisted.receipt->task_id == task_id;
}

}  // namespace

void mark_connection_unavailable(Shared& shared, const model::ConnectionIdentity& identity,
                                 std::string_view message) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  if (!model::same_connection(identity, shared.state.persisted)) return;
  shared.state.view.connection = "Connection unavailable";
  shared.state.view.error = model::clip_task_text(std::string(message));
}

std::string result_line(const model::Report& report) {
  // Example: status "failed" with error "timeout" gives "failed: timeout"; with no error, just
  // "failed".
  return report.status + (report.error ? ": " + *report.error : std::string());
}

Result<void> post_task_report(const api::ApiClient& client, std::string_view task_id, const model::Report& report,
                              std::stop_token stop) {
  auto sent = api::report_task(client, task_id, report, stop);
  if (sent) return {};
  // A 409 is checked against the task as the service holds it. Only a matching id with a final
  // status counts as delivered; otherwise the original send's message is returned.
  if (sent.error().status != 409) return fail(sent.error().message);
  auto task = api::fetch_task(client, task_id, stop);
  if (!task) return fail(task.error().message);
  if (task->id == task_id && model::is_final_task_status(task->status)) return {};
  return fail(sent.error().message);
}

void confirm_report_delivered(Shared& shared, const model::ConnectionIdentity& identity, std::string_view task_id) {
  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  if (!holds_receipt(state, identity, task_id)) return;
  model::Persisted changed = state.persisted;
  changed.receipt.reset();
  changed.pending_report.reset();
  changed.pending_claim.reset();
  auto saved = persist_state(shared, std::move(changed));
  // On a failed save the receipt stays stored, so the report remains pending and the save error is
  // shown.
  if (!saved) {
    state.view.error = saved.error();
    state.view.connection = "Connection unavailable";
    return;
  }
  state.unsaved_report.reset();
  state.view.error.reset();
  state.view.connection = state.persisted.config.paused ? "Paired · paused" : "Ready to receive tasks";
}

void deliver_task_result(Shared& shared, const api::ApiClient& client, const model::ConnectionIdentity& identity,
                         std::string_view task_id, model::Report report,
                         std::optional<model::SavedAgentSession> session, std::stop_token stop) {
  bool unsaved = false;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    ReceiverState& state = shared.state;
    // The run is over whatever happens to its report, so the commands and the
    // loop never wait on a run that has gone.
    state.stop_sender.reset();
    state.approval_answer_sender.reset();
    state.busy = false;
    state.approval_queue.clear();
    state.view.active.reset();
    // The run's live state is cleared even when the receipt belongs to another task or connection;
    // only the report handling stops here.
    if (!holds_receipt(state, identity, task_id)) return;

    state.view.connection = "Sending task result";
    state.view.last_result = result_line(report);

    model::Persisted changed = state.persisted;
    changed.pending_report = report;
    // The session is kept only for a completed task and only when it is this task's session; any
    // other outcome clears the stored session.
    bool keep_session = report.status == "completed" && session && session->task_id == task_id;
    changed.last_agent_session = keep_session ? std::move(session) : std::nullopt;
    auto saved = persist_state(shared, std::move(changed));
    if (!saved) {
      state.view.error = saved.error();
      // The report is kept in memory with its task id, and sending still goes ahead below.
      state.unsaved_report = ReceiverState::UnsavedReport{std::string(task_id), report};
      unsaved = true;
    }
  }
  // Sent without the lock held.
  auto delivered = post_task_report(client, task_id, report, stop);
  if (delivered) {
    confirm_report_delivered(shared, identity, task_id);
  } else if (!unsaved) {
    // When the save failed, its sentence stays shown: the person needs to
    // know the state file cannot be written more than that sending failed.
    mark_connection_unavailable(shared, identity, delivered.error());
  }
}

}  // namespace tidewell::worker
