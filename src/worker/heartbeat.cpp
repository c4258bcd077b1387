/*
 * Builds the heartbeat body from the stored settings and usable agent kinds and sends it. It
 * snapshots under the lock, validates a copy without the lock, and re-checks under the lock before
 * setting `busy` around the unlocked request. The lock is then taken again to clear `busy` and
 * settle the status.
 */
#include "worker/heartbeat.h"

#include "project_discovery/settings_validation.h"
#include "worker/agent_availability.h"

namespace tidewell::worker {
namespace {

using Kind = HeartbeatAttempt::Kind;

}  // namespace

api::Heartbeat heartbeat_for(const model::Config& config, const std::vector<std::string>& kinds) {
  api::Heartbeat body;
  body.agents = kinds;
  body.history_control_agents = history_control_agents(kinds);
  body.paused = config.paused;
  // Search is advertised only when remote search is allowed and there is something to search: scan
  // roots, recent editor workspaces or task folders. This is the same test as the search step's
  // `search_allowed`.
  body.project_search_enabled =
      config.allow_remote_project_search &&
      (!config.project_search_roots.empty() || config.include_recent_project_workspaces || !config.workspaces.empty());
  body.workspaces = config.workspaces;
  return body;
}

HeartbeatAttempt attempt_heartbeat(Shared& shared, const api::ApiClient& client,
                                   const model::ConnectionIdentity& identity, std::stop_token stop) {
  model::Config config;
  std::vector<std::string> kinds;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    const ReceiverState& state = shared.state;
    // A different connection or a state that is not free yields the default attempt, whose kind is
    // skipped.
    if (!model::same_connection(identity, state.persisted) || !free_for_request(state)) return {};
    config = state.persisted.config;
    kinds = usable_agent_kinds(state);
  }
  // Only the copy being validated loses the executable paths, so a missing agent binary cannot
  // fail validation; the body is built from the untouched `config`.
  model::Config checked = config;
  checked.codex_path.reset();
  checked.claude_path.reset();
  checked.antigravity_path.reset();
  if (auto valid = project_discovery::validate_config(checked); !valid) {
    return {Kind::invalid_settings, valid.error()};
  }
  api::Heartbeat body = heartbeat_for(config, kinds);

  // Nothing the heartbeat speaks of changed since the snapshot.
  auto unchanged = [&](const ReceiverState& state) {
    return model::same_connection(identity, state.persisted) && !state.update_installing &&
           !state.view.scanning_agents && !state.view.scanning_projects &&
           model::config_equals(state.persisted.config, config) && usable_agent_kinds(state) == kinds;
  };
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    // Another holder of `busy`, or any change since the snapshot (a scan starting, an edited
    // setting), skips the send, so the service never hears settings older than the state.
    if (shared.state.busy || !unchanged(shared.state)) return {};
    shared.state.busy = true;
  }
  auto sent = api::send_heartbeat(client, body, stop);

  std::lock_guard<std::mutex> guard(shared.mutex);
  ReceiverState& state = shared.state;
  state.busy = false;
  if (!sent) return {Kind::failed, sent.error().message};
  // A send that raced with a change still returns sent, but leaves `force_heartbeat` and the
  // status untouched, so the changed settings get a heartbeat of their own.
  if (unchanged(state)) {
    state.force_heartbeat = false;
    state.view.connection = config.paused  ? "Paired · paused"
                            : kinds.empty() ? "Agent setup needed"
                                            : "Ready to receive tasks";
    state.view.error.reset();
  }
  return {Kind::sent, {}};
}

}  // namespace tidewell::worker
