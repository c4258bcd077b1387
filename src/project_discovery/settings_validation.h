#pragma once
// The checks that stand between the person's settings and what the receiver
// does with them: sending the pairing token to the service address, running
// agents in task folders, searching the search folders and starting the
// chosen executables. Each answers the first failure as one sentence and
// changes nothing. Path checks look at the file system as it is now.

#include "kit/result.h"
#include "model/config.h"
#include "model/persisted.h"

namespace tidewell::project_discovery {

// Checks a whole settings record in a fixed order.
Result<void> validate_config(const model::Config& config);

// Refuses new settings that would drop, move or re-number a task folder that
// a catalog upload queued for the current pairing refers to.
Result<void> check_queued_catalog_folders(const model::Persisted& stored, const model::Config& next);

}  // namespace tidewell::project_discovery
