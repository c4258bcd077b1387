/*
 * Decides which agents may run tasks from the view's last detection results. `usable_agent_kinds`
 * and `history_control_agents` narrow the list down starting from `usable_agent_path`.
 */
#include "worker/agent_availability.h"

#include "model/agent_kind.h"
#include "platform/file_system.h"

namespace tidewell::worker {

std::optional<std::filesystem::path> usable_agent_path(const ReceiverState& state, std::string_view agent) {
  // While a scan runs, no agent counts as usable.
  if (state.view.scanning_agents) return std::nullopt;
  for (const auto& info : state.view.agents) {
    // An entry is skipped unless it is detected, needs no sign-in and has a path.
    if (info.agent != agent || info.status != "detected" || info.auth_status == "sign_in_required" || !info.path) {
      continue;
    }
    // The file check runs on each call, so an executable removed since detection stops being
    // usable. A later entry of the same agent may still be chosen.
    if (info.path->is_absolute() &&
        platform::followed_entry_kind(info.path->native()) == platform::EntryKind::file) {
      return *info.path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> usable_agent_kinds(const ReceiverState& state) {
  std::vector<std::string> kinds;
  for (model::AgentKind kind : model::kAgentKinds) {
    std::string name(model::agent_kind_name(kind));
    if (usable_agent_path(state, name)) kinds.push_back(std::move(name));
  }
  return kinds;
}

std::vector<std::string> history_control_agents(const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  for (const auto& kind : kinds) {
    if (kind == "codex" || kind == "claude") out.push_back(kind);
  }
  return out;
}

}  // namespace tidewell::worker
