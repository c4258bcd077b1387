/*
 * Gates update installation on the shared receiver state. install_blocked lists every activity
 * that must finish first. begin_update_install applies the refusals in order and marks an admitted
 * installation as started, and set_update_error ends it with a shown error. The first two expect
 * the caller to hold the state lock; set_update_error takes it itself.
 */
#include "updates/install_gate.h"

#include <mutex>

#include "updates/update_status.h"

namespace tidewell::updates {

void set_update_error(worker::Shared& shared, std::string_view sentence) {
  std::lock_guard lock(shared.mutex);
  shared.state.update_installing = false;
  shared.state.view.update.phase = "error";
  shared.state.view.update.message = std::string(sentence);
}

bool install_blocked(const worker::ReceiverState& state) {
  const model::Persisted& stored = state.persisted;
  return state.update_installing || state.busy || state.view.scanning_agents ||
         state.view.scanning_projects || state.view.loading_connection || state.view.active.has_value() ||
         state.stop_sender.has_value() || state.approval_answer_sender.has_value() ||
         !state.approval_queue.empty() || stored.pending_claim.has_value() || stored.receipt.has_value() ||
         stored.pending_report.has_value() || stored.project_catalog_sync.has_value();
}

std::optional<std::string> begin_update_install(worker::ReceiverState& state, bool automatic, bool stopping) {
  // Refusals run in a fixed order: stopping, then automatic updates turned off (only for an
  // automatic attempt), then the busy check. The first that applies is answered.
  if (stopping) return "The receiver is stopping. Check for updates after restarting it.";
  if (automatic && !state.persisted.config.automatic_updates) return "Automatic updates are turned off.";
  if (install_blocked(state)) return std::string(kBusyRefusal);
  state.update_installing = true;
  state.view.update.phase = "downloading";
  state.view.update.message = "Downloading and verifying the signed update. Tasks will resume after restart.";
  return std::nullopt;
}

}  // namespace tidewell::updates
