/*
 * Builds the start-up status: idle, the current version, and nothing available yet.
 */
#include "updates/update_status.h"

namespace tidewell::updates {

model::UpdateStatus initial_update_status() {
  return {"idle", std::string(kCurrentVersion), std::nullopt, "Updates are checked automatically when enabled."};
}

}  // namespace tidewell::updates
