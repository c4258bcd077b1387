/*
 * Implements saving settings and detecting agents again. Both check `settings_busy_reason` under
 * the state lock and mark `scanning_agents`. Both then release the lock and run
 * `detect_and_store_agents` with a copy of the stored config. Saving also normalizes and validates
 * the new config before taking the lock, and stores it through `worker::persist_state`.
 */
#include "app/settings_commands.h"

#include <mutex>
#include <utility>

#include "app/agent_detection.h"
#include "model/api_root.h"
#include "model/white_space.h"
#include "project_discovery/settings_validation.h"
#include "updates/update_status.h"

namespace tidewell::app {
namespace {

// Replaces every setting but `paused` with the checked `next`, then detects
// the agents with the executables it names.
void save_settings(CommandContext& context, model::Config next, const CommandReply& reply) {
  // The API root is validated and replaced by its normalized form before the config check sees it.
  auto root = model::validate_api_root(next.api_root);
  if (!root) return reply.refuse(root.error());
  next.api_root = std::move(*root);
  // A name that is not UTF-8 stays as sent, for the name check to refuse.
  if (auto trimmed = model::trim_white_space(next.name)) next.name = std::string(*trimmed);
  if (auto valid = project_discovery::validate_config(next); !valid) return reply.refuse(valid.error());

  model::Config stored;
  {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    if (auto busy = settings_busy_reason(state)) return reply.refuse(std::string(*busy));
    if (auto kept = project_discovery::check_queued_catalog_folders(state.persisted, next); !kept) {
      return reply.refuse(kept.error());
    }
    // A paired receiver cannot move to another API root; an unpaired one can.
    if (state.persisted.pairing && next.api_root != state.persisted.config.api_root) {
      return reply.refuse(std::string(kDisconnectBeforeNewRoot));
    }
    // `paused` is taken from the stored state, so saving settings never pauses or resumes
    // receiving.
    next.paused = state.persisted.config.paused;
    model::Persisted changed = state.persisted;
    // A search report prepared under other settings is not posted.
    if (!model::config_equals(next, changed.config)) changed.pending_project_search_report.reset();
    changed.config = std::move(next);
    if (auto saved = worker::persist_state(context.shared, std::move(changed)); !saved) {
      return reply.refuse(saved.error());
    }
    state.force_heartbeat = true;
    state.view.error.reset();
    // Set under the lock, so a save or scan started before detection ends is refused with
    // `kDetectionRunning`.
    state.view.scanning_agents = true;
    stored = state.persisted.config;
  }
  // Runs outside the lock, with the config as stored rather than the caller's copy.
  detect_and_store_agents(std::move(stored), context.shared, context.detection);
  reply.value(nullptr);
}

void scan_agents(CommandContext& context, const CommandReply& reply) {
  model::Config settings;
  {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    if (auto busy = settings_busy_reason(state)) return reply.refuse(std::string(*busy));
    state.view.scanning_agents = true;
    settings = state.persisted.config;
  }
  detect_and_store_agents(std::move(settings), context.shared, context.detection);
  reply.value(nullptr);
}

}  // namespace

// The checks run in a fixed order, so an installing update outranks a running detection. A stored
// `pending_report` is not among the reasons here, while pairing's own check counts it.
std::optional<std::string_view> settings_busy_reason(const worker::ReceiverState& state) {
  if (state.update_installing) return updates::kInstallingRefusal;
  if (state.view.scanning_agents) return kDetectionRunning;
  if (state.view.scanning_projects) return kProjectScanRunning;
  if (state.view.active || state.busy || state.persisted.receipt || state.persisted.pending_claim) {
    return kTaskOrRequestRunning;
  }
  return std::nullopt;
}

void add_settings_commands(CommandBodies& bodies, CommandContext& context) {
  bodies["save_settings"] = [&context](const model::JsonValue& arguments, CommandReply reply) {
    // The dispatcher has read the settings once already; a second reading
    // cannot fail.
    auto read = model::config_from_value(arguments.at("config"));
    if (!read) return reply.refuse(read.error());
    save_settings(context, std::move(*read), reply);
  };
  bodies["scan_agents"] = [&context](const model::JsonValue&, CommandReply reply) {
    scan_agents(context, reply);
  };
}

}  // namespace tidewell::app
