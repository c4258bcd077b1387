/*
 * Builds the worker's starting state from the loaded records and writes changed records through
 * the saver. persist_state is the path the worker code uses to replace the stored records, and its
 * callers here hold the lock. It saves first, swaps the in-memory copy only on success, and then
 * refreshes the window's catalog view.
 */
#include "worker/shared.h"

#include "project_discovery/catalog_view.h"
#include "updates/update_status.h"

namespace tidewell::worker {

Shared::Shared(std::filesystem::path settings_file, ReceiverState state, StateSaver saver)
    : settings_file(std::move(settings_file)), saver(std::move(saver)), state(std::move(state)) {}

model::ReceiverStateView initial_receiver_view(const model::Persisted& loaded) {
  model::ReceiverStateView view;
  view.config = loaded.config;
  view.connection = "Not paired";
  view.update = updates::initial_update_status();
  view.project_catalog = project_discovery::project_catalog_view(loaded);
  if (loaded.pairing) {
    view.pairing = model::PairingView{loaded.pairing->code, loaded.pairing->expires_at,
                                      loaded.pairing->device_id.has_value()};
  }
  view.last_agent_session = loaded.last_agent_session;
  return view;
}

ReceiverState make_receiver_state(model::Persisted loaded) {
  ReceiverState state;
  state.view = initial_receiver_view(loaded);
  // The agent scan is flagged from the start; a stored pairing also marks the connection as being
  // opened.
  state.view.scanning_agents = true;
  if (loaded.pairing) {
    state.view.loading_connection = true;
    state.view.connection = "Opening saved connection";
  }
  state.persisted = std::move(loaded);
  return state;
}

Result<void> persist_state(Shared& shared, model::Persisted changed) {
  auto saved = shared.saver(shared.settings_file, changed);
  // On a failed save the stored records stay as they were and the error is returned.
  if (!saved) return saved;
  ReceiverState& state = shared.state;
  // Compared before the swap, while the old records are still held.
  const bool catalog_changed = changed.project_catalog != state.persisted.project_catalog ||
                               changed.project_catalog_scope != state.persisted.project_catalog_scope ||
                               changed.project_catalog_sync != state.persisted.project_catalog_sync;
  state.persisted = std::move(changed);
  // The catalog the window shows follows the stored catalog records; a
  // change of those records also clears the catalog's last error.
  model::CatalogView catalog = project_discovery::project_catalog_view(state.persisted);
  if (catalog_changed) {
    state.view.project_catalog = std::move(catalog);
  } else {
    state.view.project_catalog.projects = std::move(catalog.projects);
    state.view.project_catalog.pending = catalog.pending;
  }
  return {};
}

}  // namespace tidewell::worker
