/*
 * Runs agent detection outside the state lock with a copy of the settings, then publishes the
 * results only if the stored executable choices have not changed in the meantime. The lock is
 * taken just to compare and store, so slow executable checks never block other users of the shared
 * state.
 */
#include "app/agent_detection.h"

#include <array>
#include <mutex>
#include <utility>

#include "discovery/search_env.h"
#include "kit/on_unwind.h"
#include "model/paths.h"

namespace tidewell::app {

void detect_and_store_agents(model::Config settings, worker::Shared& shared,
                             const discovery::AgentDetection& detection) {
  // Its caller set `scanningAgents`; it is cleared below, or here on an exception's way out.
  kit::OnUnwind clear([&shared] {
    std::lock_guard lock(shared.mutex);
    shared.state.view.scanning_agents = false;
  });
  const discovery::AgentSearchEnv env = discovery::agent_search_env();
  std::array<model::AgentInfo, 3> found = discovery::check_all_agents(
      {discovery::AgentCheckRequest{env, settings.codex_path, model::AgentKind::codex},
       discovery::AgentCheckRequest{env, settings.claude_path, model::AgentKind::claude},
       discovery::AgentCheckRequest{env, settings.antigravity_path, model::AgentKind::antigravity}},
      detection);

  std::lock_guard lock(shared.mutex);
  worker::ReceiverState& state = shared.state;
  const model::Config& stored = state.persisted.config;
  // A save that changed any executable while the checks ran makes these results stale, so they are
  // dropped and the view's current list stays.
  if (model::same_optional_path(stored.codex_path, settings.codex_path) &&
      model::same_optional_path(stored.claude_path, settings.claude_path) &&
      model::same_optional_path(stored.antigravity_path, settings.antigravity_path)) {
    state.view.agents.assign(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  state.view.scanning_agents = false;
  state.force_heartbeat = true;
}

}  // namespace tidewell::app
