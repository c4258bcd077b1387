#pragma once
// The plain form of a detection result that is not a detected agent.

#include <string>

#include "model/agent_info.h"
#include "model/agent_kind.h"

namespace tidewell::discovery {

// The kind's name, the status and the message; sign-in "unknown"; no path,
// version or source.
model::AgentInfo agent_info(model::AgentKind kind, std::string status, std::string message);

}  // namespace tidewell::discovery
