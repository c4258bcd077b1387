#pragma once
// Agent detection: for each agent, whether a native command-line tool is
// installed, where, which version it reports and whether it is signed in.
// Every outcome, a time-out included, is an AgentInfo with a message.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "discovery/agent_candidates.h"
#include "discovery/agent_probe.h"
#include "kit/semaphore.h"
#include "model/agent_info.h"

namespace tidewell::discovery {

struct DetectionLimits {
  // The candidate search, waiting for a permit included, from the check's
  // start.
  std::chrono::milliseconds search{2000};
  // Each probe, from the start of its process.
  std::chrono::milliseconds probe{3000};
  // One agent's whole check.
  std::chrono::milliseconds check{12000};
  std::size_t candidates_tried = 3;
  std::size_t probe_output = kProbeOutputLimit;
};

// The two permits that let candidate searches run, shared by the whole
// process.
std::shared_ptr<kit::Semaphore> agent_search_slots();

// What the checks work with; the defaults are the receiver's own.
struct AgentDetection {
  DetectionLimits limits;
  std::function<CandidateSearchResult(AgentCheckRequest)> search = find_agent_candidates;
  std::shared_ptr<kit::Semaphore> search_slots = agent_search_slots();
  // The threads of the checks and of their probes' stream readers.
  kit::ThreadStart start_thread = kit::start_thread;
};

// The three checks (codex, claude, antigravity requests) side by side;
// answers their results in that order once all have finished, within the
// check limit. A stop abandons them all (each then answers the timed-out
// result). A check whose thread cannot be made runs on the calling thread,
// under its own limit; nothing here fails.
std::array<model::AgentInfo, 3> check_all_agents(std::array<AgentCheckRequest, 3> requests,
                                                 const AgentDetection& detection = {},
                                                 std::stop_token stop = {});

// One agent's check under the check limit.
model::AgentInfo check_agent_timed(AgentCheckRequest request, const AgentDetection& detection = {},
                                   std::stop_token stop = {});

// One agent's check: the search on a thread of its own holding a search
// permit, then up to three candidates probed for their version, then the
// sign-in probe of the first verified one. Nothing when `stop` came first.
std::optional<model::AgentInfo> check_agent(AgentCheckRequest request, const AgentDetection& detection,
                                            std::stop_token stop);

// The version a successful "--version" probe printed: "codex-cli X",
// "X (Claude Code)", or for Antigravity "agy X", "Antigravity CLI X" or "X"
// (one leading "v" dropped). X must be three dotted numbers, then an
// optional suffix after "-" or "+" that is kept, 64 bytes at most.
std::optional<std::string> parse_agent_version(model::AgentKind kind, const ProbeOutput& output);

// "signed_in", "sign_in_required" or "unknown", from a sign-in probe.
std::string parse_sign_in_status(model::AgentKind kind, const ProbeOutput& output);

}  // namespace tidewell::discovery
