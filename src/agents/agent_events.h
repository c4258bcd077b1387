#pragma once
// What every agent driver shares to report to the task worker: sending
// events, collecting the live output, and turning the agent's permission
// requests into local approvals with a table of those still open.

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/agent_runner.h"
#include "kit/result.h"

namespace tidewell::agents {

// The most bytes of live output, final answer, approval title or details
// and failure text a run hands on.
inline constexpr std::size_t kAgentTextLimit = 32768;
// The most approvals open at once in one run.
inline constexpr std::size_t kMaxPendingApprovals = 32;

// The failure of every send once the worker has stopped listening.
inline constexpr std::string_view kListenerClosed = "The local task listener closed";

// One open approval: the id the agent gave its request, and what the driver
// needs to build its reply.
struct PendingApproval {
  nlohmann::json agent_request_id;
  nlohmann::json reply_context;
};

// A driver's open approvals, by approval id ("approval-N").
using PendingApprovals = std::map<std::string, PendingApproval>;

// Sends `event` to the worker, waiting while 64 events are queued. Failures:
// kListenerClosed once the worker dropped its end, kAgentWaitStopped when
// `stop` came while waiting.
Result<void> send_agent_event(kit::Sender<AgentEvent>& events, AgentEvent event, std::stop_token stop);

// Adds the longest head of `text` that keeps `live_output` within
// kAgentTextLimit bytes and ends on a character boundary, and sends that head
// as an Output event. Nothing fits (or `text` is empty): nothing is sent.
Result<void> append_agent_output(std::string& live_output, std::string_view text, kit::Sender<AgentEvent>& events,
                                 std::stop_token stop);

// Registers an approval under the next number of the process-wide approval
// counter and sends it to the worker. Refused, with nothing registered and no
// number used: "The requested action is too large to review safely in the
// local approval window" (a title or details over kAgentTextLimit bytes),
// "Agent sent too many or duplicate approval requests" (32 open, or one open
// for an equal agent request id).
Result<void> register_approval(std::string title, std::string details, nlohmann::json agent_request_id,
                               nlohmann::json reply_context, PendingApprovals& pending,
                               kit::Sender<AgentEvent>& events, std::stop_token stop);

// Removes every open approval whose agent request id equals `message`'s
// member `member` (null when absent). The worker is not told.
void remove_resolved_approvals(PendingApprovals& pending, const nlohmann::json& message, std::string_view member);

// The first kAgentTextLimit bytes of `text`, cut back to a character boundary.
std::string clip_agent_text(std::string_view text);

// Appends the longest head of `text` that keeps `target` within `limit` bytes
// and ends on a character boundary; answers that head.
std::string append_within_limit(std::string& target, std::string_view text, std::size_t limit);

}  // namespace tidewell::agents
