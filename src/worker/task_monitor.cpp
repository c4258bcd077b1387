/*
 * Runs the per-tick checks of a running task and handles the agent's approval requests. A monitor
 * pass reports a changed live status, fetches the task to learn of a cancel or an end elsewhere,
 * and sends a heartbeat when one is due. raise_stop marks the RunMonitor and raises the run's
 * stop, which the task run reads once the agent ends. auto_approve_request is called with the lock
 * held and answers, shows or queues each request.
 */
#include "worker/task_monitor.h"

#include <limits>
#include <optional>

#include "api/endpoints.h"
#include "model/task.h"
#include "worker/heartbeat.h"
#include "worker/result_delivery.h"

namespace tidewell::worker {
namespace {

// HTTP 401, 403 and 404 mean the task cannot go on for this receiver, so the run is stopped
// instead of retried.
bool ends_the_run(std::uint16_t status) { return status == 401 || status == 403 || status == 404; }

void raise_stop(RunMonitor& run) {
  run.stop_requested = true;
  run.stop.send();
}

}  // namespace

void monitor_task(RunMonitor& run, Shared& shared, kit::Clock& clock, std::chrono::seconds heartbeat_interval) {
  // A pass races a stop of the run raised after it began; one raised earlier
  // lets the pass run to its end. The worker's own stop ends it whenever it
  // comes.
  std::stop_source pass_stop;
  auto raise_pass_stop = [&pass_stop] { pass_stop.request_stop(); };
  using OnStop = std::stop_callback<decltype(raise_pass_stop)>;
  OnStop on_worker_stop(run.worker_stop, raise_pass_stop);
  std::optional<OnStop> on_run_stop;
  if (!run.stop.stopped()) on_run_stop.emplace(run.stop.token(), raise_pass_stop);
  std::stop_token stop = pass_stop.get_token();

  std::string status;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    const auto& active = shared.state.view.active;
    // With no task shown, the status is taken as running.
    status = active ? active->status : "running";
  }
  // Only a change to one of the two live statuses is sent; the accepted one is recorded so it is
  // not sent again.
  if (status != run.reported_status && (status == "running" || status == "needs_approval")) {
    auto sent = api::report_task(run.client, run.task_id, model::Report{run.claim_token, status, "", std::nullopt},
                                 stop);
    if (stop.stop_requested()) return;
    if (sent) {
      run.reported_status = status;
    } else {
      // Only 401, 403 or 404 stop the run, but any failed report marks the connection unavailable.
      if (ends_the_run(sent.error().status)) raise_stop(run);
      mark_connection_unavailable(shared, run.identity, sent.error().message);
      if (stop.stop_requested()) return;
    }
  }

  auto task = api::fetch_task(run.client, run.task_id, stop);
  if (stop.stop_requested()) return;
  if (task) {
    if (task->cancel_requested || model::is_final_task_status(task->status)) raise_stop(run);
  } else if (ends_the_run(task.error().status)) {
    raise_stop(run);
    mark_connection_unavailable(shared, run.identity, task.error().message);
  }
  if (stop.stop_requested()) return;

  bool forced;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    forced = shared.state.force_heartbeat;
  }
  // The heartbeat runs only when forced or a whole interval has passed since the last one.
  if (!forced && clock.now() - run.heartbeat_stamp < heartbeat_interval) return;
  // A failed or skipped heartbeat changes nothing here; the next one is due
  // a whole interval later unless one is forced.
  (void)attempt_heartbeat(shared, run.client, run.identity, stop);
  run.heartbeat_stamp = clock.now();
}

void auto_approve_request(ReceiverState& state, const model::ConnectionIdentity& identity, const std::string& task_id,
                          model::ApprovalRequest request) {
  auto& active = state.view.active;
  if (!model::same_connection(identity, state.persisted) || state.update_installing ||
      state.view.scanning_projects || !active || active->id != task_id || !state.stop_sender ||
      state.stop_sender->stopped()) {
    return;
  }
  if (active->auto_approve && state.approval_answer_sender) {
    // try_send is used because the lock is held; an answer that cannot be sent falls through to
    // the person.
    auto sent = state.approval_answer_sender->try_send(model::ApprovalAnswer{request.id, true});
    if (sent == kit::SendStatus::sent) {
      // The counter stops at its maximum instead of wrapping.
      if (active->auto_approved_actions < std::numeric_limits<std::uint32_t>::max()) ++active->auto_approved_actions;
      return;
    }
  }
  if (!active->approval) {
    active->status = "needs_approval";
    active->approval = std::move(request);
  } else {
    state.approval_queue.push_back(std::move(request));
  }
}

}  // namespace tidewell::worker
