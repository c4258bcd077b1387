/*
 * Fills an AgentInfo for an outcome that is not a detected agent: the kind's name, the status and
 * the message, with sign-in "unknown".
 */
#include "discovery/agent_info.h"

#include <utility>

namespace tidewell::discovery {

model::AgentInfo agent_info(model::AgentKind kind, std::string status, std::string message) {
  model::AgentInfo info;
  info.agent = std::string(model::agent_kind_name(kind));
  info.status = std::move(status);
  info.auth_status = "unknown";
  info.message = std::move(message);
  return info;
}

}  // namespace tidewell::discovery
