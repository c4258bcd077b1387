#pragma once
// One agent detection with the executables the settings chose, stored in the
// window's agent list when those choices are still the stored ones.

#include "discovery/agent_checks.h"
#include "model/config.h"
#include "worker/shared.h"

namespace tidewell::app {

// Detects the three agents (codex, claude, antigravity) with the process
// environment of this moment and the executables `settings` chose, then,
// under the lock, replaces the view's agents with the results when the
// stored choices still equal those of `settings` (as paths), and in every
// case clears `scanning_agents` and asks for a heartbeat. The caller set
// `scanning_agents` under the lock before, and does not hold the lock now.
void detect_and_store_agents(model::Config settings, worker::Shared& shared,
                             const discovery::AgentDetection& detection = {});

}  // namespace tidewell::app
