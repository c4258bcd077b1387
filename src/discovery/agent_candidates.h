#pragma once
// Where an agent's native executable may be: the candidate paths in a fixed
// order, each with the label of its location, and the search that verifies
// them.

#include <string>
#include <variant>
#include <vector>

#include "discovery/search_env.h"
#include "model/agent_info.h"

namespace tidewell::discovery {

// Location labels, which become the `source` of a detected agent.
inline constexpr std::string_view kSelectedExecutable = "selected executable";
inline constexpr std::string_view kPathLabel = "PATH";
inline constexpr std::string_view kUserInstallation = "user installation";
inline constexpr std::string_view kStandardInstallation = "standard installation";
inline constexpr std::string_view kNpmNativePackage = "npm native package";
inline constexpr std::string_view kNativeInstallation = "native installation";
inline constexpr std::string_view kCodexAppNativeCli = "Codex app native CLI";
inline constexpr std::string_view kClaudeAppNativeCli = "Claude app native CLI";
inline constexpr std::string_view kWinGet = "WinGet";
inline constexpr std::string_view kCodexStoreNativeCli = "Codex Store native CLI";

struct AgentCandidate {
  std::string path;
  std::string label;
  friend bool operator==(const AgentCandidate&, const AgentCandidate&) = default;
};

struct VerifiedCandidate {
  std::string path;  // as listed
  std::string label;
  std::string canonical_path;  // what the probes run
  friend bool operator==(const VerifiedCandidate&, const VerifiedCandidate&) = default;
};

// Up to three verified executables in search order, none sharing a
// canonical path; empty when nothing usable was found.
struct Candidates {
  std::vector<VerifiedCandidate> list;
};

// A result to show as it is, without probing.
struct Finished {
  model::AgentInfo info;
};

using CandidateSearchResult = std::variant<Candidates, Finished>;

// Every location the automatic search looks at for the kind, in search
// order: absolute paths only, each listed once (paths compared by
// components), at most 4096. Lists folders and resolves links on PATH but
// opens no file.
std::vector<AgentCandidate> list_agent_candidates(const AgentSearchEnv& env, model::AgentKind kind);

// One agent's search. A selected executable is the only candidate; an
// unusable one finishes the check with its message. Otherwise the listed
// candidates are verified in order until three have passed. Blocking; never
// fails.
CandidateSearchResult find_agent_candidates(AgentCheckRequest request);

}  // namespace tidewell::discovery
