#pragma once
// The three coding agents the receiver can run.

#include <array>
#include <optional>
#include <string_view>

namespace tidewell::model {

enum class AgentKind { codex = 0, claude = 1, antigravity = 2 };

inline constexpr std::array<AgentKind, 3> kAgentKinds = {AgentKind::codex, AgentKind::claude,
                                                         AgentKind::antigravity};

// "codex", "claude" or "antigravity".
constexpr std::string_view agent_kind_name(AgentKind kind) {
  switch (kind) {
    case AgentKind::codex:
      return "codex";
    case AgentKind::claude:
      return "claude";
    case AgentKind::antigravity:
      return "antigravity";
  }
  return "";
}

// The kind a name stands for, matched exactly (letter case counts).
constexpr std::optional<AgentKind> agent_kind_from_name(std::string_view name) {
  for (AgentKind kind : kAgentKinds) {
    if (agent_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace tidewell::model
