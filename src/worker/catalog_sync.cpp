/*
 * Delivers the queued project catalog upload in three steps. First, under the receiver-state lock,
 * it checks the connection and that the receiver is free, then sets `busy`. Second, it uploads
 * without the lock. Third, under the lock again, it clears `busy`. Only if the connection and the
 * queued upload are unchanged and the acknowledgement matches does it store the sent catalog and
 * remove the queue entry.
 */
#include "worker/catalog_sync.h"

#include "api/endpoints.h"
#include "project_discovery/catalog_view.h"
#include "project_discovery/project_catalog.h"

namespace tidewell::worker {
namespace {

bool same_sync(const model::CatalogSync& a, const model::CatalogSync& b) {
  return a.sequence == b.sequence && a.operation_id == b.operation_id &&
         project_discovery::catalog_projects_equal(a.projects, b.projects) && a.scope == b.scope;
}

// Whether the service acknowledged exactly `sent`.
bool acknowledges(const api::CatalogAck& ack, const model::CatalogSync& sent) {
  // A `catalog_revision` of 0 counts as no acknowledgement. So does any mismatch in operation,
  // sequence or projects.
  return ack.operation_id == sent.operation_id && ack.sequence == sent.sequence && ack.catalog_revision != 0 &&
         project_discovery::catalog_projects_equal(ack.projects, sent.projects);
}

}  // namespace

void sync_project_catalog(Shared& shared, const api::ApiClient& client, const model::ConnectionIdentity& identity,
                          std::stop_token stop) {
  model::CatalogSync sent;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    ReceiverState& state = shared.state;
    const model::Persisted& stored = state.persisted;
    // Any of these, for example a pending claim or report or an active task, leaves the upload
    // queued for a later step.
    if (!model::same_connection(identity, stored) || !free_for_request(state) || state.view.active ||
        stored.receipt || stored.pending_claim || stored.pending_report || !stored.project_catalog_sync) {
      return;
    }
    sent = *stored.project_catalog_sync;
    if (model::catalog_scope_differs(sent.scope, model::current_catalog_scope(stored))) {
      // Queued for another pairing: dropped unsent. A failed save is met
      // again on the next step.
      model::Persisted changed = stored;
      changed.project_catalog_sync.reset();
      (void)persist_state(shared, std::move(changed));
      return;
    }
    // A pending forced heartbeat goes first, but the scope check above still runs.
    if (state.force_heartbeat) return;
    // `busy` is set before the lock is released, so the request runs with the receiver marked
    // busy.
    state.busy = true;
  }

  auto ack = api::upload_project_catalog(client, sent, std::move(stop));
  const char* outcome = nullptr;  // the text shown when not accepted
  if (!ack) {
    // A 400 or 409 means the selection needs the person's review. Any other failure, for example a
    // 503 or a network error, leaves the upload to be retried.
    outcome = ack.error().status == 400 || ack.error().status == 409 ? kCatalogNeedsReview : kCatalogStillQueued;
  } else if (!acknowledges(*ack, sent)) {
    outcome = kCatalogStillQueued;
  }

  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  // Whoever set `busy` clears it, whatever happened meanwhile.
  state.busy = false;
  if (!model::same_connection(identity, state.persisted)) return;
  const auto& queued = state.persisted.project_catalog_sync;
  // A share or withdrawal made during the request wins over its answer.
  if (!queued || !same_sync(*queued, sent)) return;
  if (outcome) {
    // On failure the queue entry stays, and only the catalog error is shown.
    state.view.project_catalog.error = outcome;
    return;
  }
  model::Persisted changed = state.persisted;
  changed.project_catalog = sent.projects;
  changed.project_catalog_scope = sent.scope;
  changed.project_catalog_sync.reset();
  // If the save fails, the queued upload remains and is sent again on a later step.
  if (auto saved = persist_state(shared, std::move(changed)); !saved) state.view.project_catalog.error = saved.error();
}

}  // namespace tidewell::worker
