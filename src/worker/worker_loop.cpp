/*
 * Runs the receiver's background loop: after each pause, one pass takes a snapshot under the lock
 * and then works through its steps in order. Those steps are pairing approval, expiry, a kept
 * result, heartbeat, catalog sync, project search and claiming, each guarded by its own stamp. A
 * pass that finds a receipt only delivers that result, so no task is claimed until the receipt is
 * gone. A claimed task runs inside the pass, so passes never overlap a task. Each step that waits
 * on the service retakes the lock and checks same_connection before applying the reply.
 */
#include "worker/worker_loop.h"

#include <span>

#include "api/endpoints.h"
#include "model/connection.h"
#include "model/display_text.h"
#include "model/rfc3339.h"
#include "model/uuid.h"
#include "platform/random.h"
#include "worker/agent_availability.h"
#include "worker/catalog_sync.h"
#include "worker/heartbeat.h"
#include "worker/project_search.h"
#include "worker/task_execution.h"
#include "worker/result_delivery.h"

namespace tidewell::worker {
namespace {

using Instant = kit::Clock::Instant;

constexpr const char* kAuthorizationExpired =
    "Computer authorization expired. Choose Renew pairing and approve the new code in Tidewell. Any pending task "
    "result is retained; disconnect only after reviewing it.";
constexpr const char* kPairingCodeExpired = "The pairing code expired. Start pairing again.";
constexpr const char* kInterruptedResult =
    "Interrupted task. Review the computer, then resume receiving. External tools may still be running after a "
    "forced shutdown.";
constexpr const char* kInterruptedError =
    "Receiver restarted before this task's completion was confirmed. It was not run again. Review the computer "
    "before creating another task.";
constexpr const char* kUnanswerableTask =
    "Tidewell sent a task this receiver cannot answer: its id is empty, \".\" or \"..\". Nothing was run.";
constexpr const char* kUnreportableTask =
    "The result of a stored task whose id is empty, \".\" or \"..\" cannot be sent to Tidewell, so it is no "
    "longer kept.";

// What one pass works with, taken under its first lock.
struct PassSnapshot {
  // The pass works from these copies, so it needs no lock across its requests.
  api::ApiClient client;
  model::ConnectionIdentity identity;
  model::Pairing pairing;
  std::optional<model::Receipt> receipt;
  std::optional<model::Report> report;
  bool forced = false;
};

class WorkerLoop {
 public:
  WorkerLoop(Shared& shared, const WorkerContext& context) : shared_(shared), context_(context) {
    Instant start = context.clock.now();
    const Timing& t = context.timing;
    // Each stamp starts one second past its interval, so the first pass runs every step at once;
    // with a 60 s interval the stamp is 61 s old, and 61 >= 60.
    heartbeat_stamp_ = start - t.heartbeat_interval - std::chrono::seconds(1);
    claim_stamp_ = start - t.step_interval - std::chrono::seconds(1);
    catalog_stamp_ = claim_stamp_;
    search_stamp_ = claim_stamp_;
  }

  void run(const std::stop_token& stop) {
    while (context_.clock.sleep_for(context_.timing.pass_pause, stop)) pass(stop);
  }

 private:
  bool due(Instant stamp, std::chrono::seconds interval) const {
    return context_.clock.now() - stamp >= interval;
  }

  void pass(const std::stop_token& stop) {
    auto snapshot = take_snapshot();
    if (!snapshot) return;
    // A pairing without a device id is still waiting for approval, so the poll is the pass's only
    // step.
    if (!snapshot->pairing.device_id) return poll_pairing(*snapshot, stop);
    if (pairing_expiry_passed(snapshot->pairing, context_.clock.utc_now())) {
      return mark_connection_unavailable(shared_, snapshot->identity, kAuthorizationExpired);
    }
    if (snapshot->receipt) return deliver_kept_result(*snapshot, stop);
    if (snapshot->forced || due(heartbeat_stamp_, context_.timing.heartbeat_interval)) {
      // A failed heartbeat ends the pass before any later step, and its stamp stays, so the next
      // pass tries again.
      if (!heartbeat(*snapshot, stop)) return;
      heartbeat_stamp_ = context_.clock.now();
    }
    if (due(catalog_stamp_, context_.timing.step_interval)) {
      // The stamp moves whatever the sync's outcome, so a failure is retried only after a full
      // interval.
      sync_project_catalog(shared_, snapshot->client, snapshot->identity, stop);
      catalog_stamp_ = context_.clock.now();
    }
    if (due(search_stamp_, context_.timing.step_interval)) {
      auto failure = handle_project_search(shared_, context_.scans, context_.clock, snapshot->client,
                                           snapshot->identity, stop);
      if (failure) mark_connection_unavailable(shared_, snapshot->identity, *failure);
      search_stamp_ = context_.clock.now();
    }
    if (due(claim_stamp_, context_.timing.step_interval)) claim(*snapshot, stop);
  }

  // Asks for the next task under a claim id saved before the request, and
  // runs the task it gets inside this pass.
  void claim(const PassSnapshot& snapshot, std::stop_token stop) {
    std::string claim_id;
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      // No claim is made while a receipt is stored, receiving is paused, no folder is shared, no
      // agent is usable, or another request is under way.
      if (!model::same_connection(snapshot.identity, state.persisted) || !free_for_request(state) ||
          state.persisted.receipt || state.persisted.config.paused || state.persisted.config.workspaces.empty() ||
          usable_agent_kinds(state).empty()) {
        return;
      }
      model::Persisted changed = state.persisted;
      // A stored id is reused, so a claim whose reply was lost is repeated under the same id.
      claim_id = take_claim_id(changed.pending_claim);
      // The id is saved before the request, so it survives a restart; a failed save means no claim
      // is sent.
      if (auto saved = persist_state(shared_, std::move(changed)); !saved) {
        state.view.error = saved.error();
        return;
      }
      // busy keeps other passes and commands from starting a request while the claim waits.
      state.busy = true;
    }
    // The stamp moves only once a claim is sent; a claim skipped above is tried again on the next
    // pass.
    claim_stamp_ = context_.clock.now();
    auto claimed = api::claim_task(snapshot.client, claim_id, stop);
    // A task whose id no request can name could never be reported: it is
    // refused before its receipt is saved, and the claim ends as one without
    // a task, so the service's next task is not held back behind it.
    bool unanswerable = claimed && claimed->task && !api::fits_path_segment(claimed->task->id);
    if (claimed && claimed->task && !unanswerable) {
      // `busy` passes to the task run, which clears it once the task is set up or refused.
      return execute_task(std::move(*claimed->task), shared_, context_, snapshot.client, snapshot.identity, stop);
    }
    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    state.busy = false;
    if (!model::same_connection(snapshot.identity, state.persisted)) return;
    if (!claimed) {
      // The id stays, so the next claim repeats it.
      state.view.connection = "Connection unavailable";
      state.view.error = model::clip_task_text(claimed.error().message);
      return;
    }
    // A reply without a task, or with one that cannot be answered, ends the claim: the id is
    // dropped so the next claim uses a new one.
    model::Persisted changed = state.persisted;
    changed.pending_claim.reset();
    if (auto saved = persist_state(shared_, std::move(changed)); !saved) {
      state.view.error = saved.error();
    } else if (unanswerable) {
      state.view.error = kUnanswerableTask;
    }
  }

  // The gate and the snapshot of a pass; nothing when the pass has nothing to do.
  std::optional<PassSnapshot> take_snapshot() {
    std::unique_lock<std::mutex> lock(shared_.mutex);
    const ReceiverState& state = shared_.state;
    // No credential, no pairing, or a request under way leaves the pass with nothing to do.
    if (!state.credential_token || !state.persisted.pairing || !free_for_request(state)) return std::nullopt;
    model::ConnectionIdentity identity = *model::connection_identity(state.persisted);
    auto client = api_client_for_state(state, context_.http);
    if (!client) {
      lock.unlock();
      mark_connection_unavailable(shared_, identity, client.error());
      return std::nullopt;
    }
    return PassSnapshot{std::move(client).value(), std::move(identity), *state.persisted.pairing,
                        state.persisted.receipt, state.persisted.pending_report, state.force_heartbeat};
  }

  void poll_pairing(const PassSnapshot& snapshot, std::stop_token stop) {
    // An expiry that cannot be read counts as expired.
    auto expiry = model::read_rfc3339(snapshot.pairing.expires_at);
    if (!expiry || *expiry < context_.clock.utc_now()) {
      return mark_connection_unavailable(shared_, snapshot.identity, kPairingCodeExpired);
    }
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!model::same_connection(snapshot.identity, state.persisted) || !free_for_request(state)) return;
      // busy holds off claims and commands while the poll waits.
      state.busy = true;
    }
    auto poll = api::poll_pairing(snapshot.client, snapshot.pairing.pairing_id, stop);

    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    state.busy = false;
    if (!model::same_connection(snapshot.identity, state.persisted)) return;
    if (!poll) {
      state.view.connection = "Connection unavailable";
      state.view.error = model::clip_task_text(poll.error().message);
      return;
    }
    const auto& stored = state.persisted.pairing;
    // A reply for a pairing that was replaced during the request is dropped.
    if (!stored || stored->pairing_id != snapshot.pairing.pairing_id) return;
    if (poll->status != "paired" || !poll->device_id) {
      state.view.connection = "Waiting for approval in Tidewell";
      state.view.error.reset();
      return;
    }
    model::Persisted changed = state.persisted;
    // The approval is saved first; the view changes only after the save succeeded.
    changed.pairing->device_id = poll->device_id;
    if (poll->expires_at) changed.pairing->expires_at = *poll->expires_at;
    auto saved = persist_state(shared_, std::move(changed));
    if (!saved) {
      state.view.error = saved.error();
      return;
    }
    const model::Pairing& approved = *state.persisted.pairing;
    state.view.pairing = model::PairingView{approved.code, approved.expires_at, true};
    state.view.connection = "Paired · paused";
    state.view.error.reset();
    state.force_heartbeat = true;
    // Setting force_heartbeat and a stamp past due sends a heartbeat on the next pass.
    heartbeat_stamp_ = context_.clock.now() - context_.timing.heartbeat_interval - std::chrono::seconds(1);
  }

  // A receipt is stored: deliver its result, or report the task as
  // interrupted when no result was kept.
  void deliver_kept_result(const PassSnapshot& snapshot, std::stop_token stop) {
    if (!api::fits_path_segment(snapshot.receipt->task_id)) return let_go_of_unreportable(snapshot);
    std::optional<model::Report> report = snapshot.report;
    if (!report) {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!model::same_connection(snapshot.identity, state.persisted)) return;
      // A report whose save failed is used only when it belongs to the stored receipt's task.
      if (state.unsaved_report && state.unsaved_report->task_id == snapshot.receipt->task_id) {
        report = state.unsaved_report->report;
      } else {
        model::Persisted changed = state.persisted;
        // Otherwise the task was interrupted. Receiving is paused and saved before the failure is
        // reported, and a failed save leaves it all for the next pass.
        changed.config.paused = true;
        auto saved = persist_state(shared_, std::move(changed));
        if (!saved) {
          state.view.error = saved.error();
          return;
        }
        state.force_heartbeat = true;
        state.view.last_result = kInterruptedResult;
        report = model::Report{snapshot.receipt->claim_token, "failed", "", kInterruptedError};
      }
    }
    // The report is posted outside the lock.
    auto delivered = post_task_report(snapshot.client, snapshot.receipt->task_id, *report, stop);
    if (delivered) {
      confirm_report_delivered(shared_, snapshot.identity, snapshot.receipt->task_id);
    } else {
      mark_connection_unavailable(shared_, snapshot.identity, delivered.error());
    }
  }

  // A receipt whose task id no request can name, kept by a receiver that
  // still ran such tasks, can never be reported: it goes as a confirmed
  // report's would, so it does not hold back receiving for good. A task
  // without a kept result was interrupted, and receiving pauses for it as for
  // any interrupted task.
  void let_go_of_unreportable(const PassSnapshot& snapshot) {
    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    if (!model::same_connection(snapshot.identity, state.persisted)) return;
    // A stored report means the task finished; without one, receiving pauses as for any
    // interrupted task.
    std::optional<model::Report> report = state.persisted.pending_report;
    model::Persisted changed = state.persisted;
    if (!report) changed.config.paused = true;
    changed.receipt.reset();
    changed.pending_report.reset();
    // The pending claim is dropped too, so the next claim starts with a new id.
    changed.pending_claim.reset();
    if (auto saved = persist_state(shared_, std::move(changed)); !saved) {
      state.view.error = saved.error();
      return;
    }
    state.view.last_result = report ? result_line(*report) : std::string(kInterruptedResult);
    state.view.error = kUnreportableTask;
  }

  // False when the heartbeat failed and the pass must end.
  bool heartbeat(const PassSnapshot& snapshot, std::stop_token stop) {
    HeartbeatAttempt attempt = attempt_heartbeat(shared_, snapshot.client, snapshot.identity, stop);
    using Kind = HeartbeatAttempt::Kind;
    // Any other kind lets the pass go on, and the caller moves the heartbeat stamp.
    if (attempt.kind == Kind::invalid_settings || attempt.kind == Kind::failed) {
      mark_connection_unavailable(shared_, snapshot.identity, attempt.message);
      return false;
    }
    return true;
  }

  Shared& shared_;
  const WorkerContext& context_;
  Instant heartbeat_stamp_;
  Instant claim_stamp_;
  Instant catalog_stamp_;
  Instant search_stamp_;
};

}  // namespace

Result<api::ApiClient> api_client_for_state(const ReceiverState& state, const api::HttpSettings& http) {
  std::optional<std::string> device_id;
  // The device id goes to the client only once the pairing has one.
  if (state.persisted.pairing) device_id = state.persisted.pairing->device_id;
  return api::build_api_client(state.persisted.config.api_root, state.credential_token, device_id, http);
}

// A v4 id is made from 16 random bytes only when none is pending, so repeated calls return the
// same id.
std::string take_claim_id(std::optional<std::string>& pending_claim) {
  if (!pending_claim) {
    pending_claim = model::uuid_string(model::uuid_v4(platform::random_bytes<16>()));
  }
  return *pending_claim;
}

// An unreadable expiry counts as passed. Unlike poll_pairing's check, an expiry equal to now also
// counts as passed.
bool pairing_expiry_passed(const model::Pairing& pairing, std::chrono::system_clock::time_point now) {
  auto expiry = model::read_rfc3339(pairing.expires_at);
  return !expiry || *expiry <= now;
}

void run_worker(Shared& shared, const WorkerContext& context, std::stop_token stop) {
  WorkerLoop(shared, context).run(stop);
}

}  // namespace tidewell::worker
