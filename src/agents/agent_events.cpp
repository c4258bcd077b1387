/*
 * Carries an agent driver's reports to the task worker over a bounded event channel and keeps the
 * driver's table of open approvals. Output is appended to the run's live text only up to
 * kAgentTextLimit bytes, and only the part that fit is forwarded, so the worker never sees more
 * than the run holds. An approval is checked for size, count and a duplicate agent id before it
 * takes a number from the process-wide counter, is entered in the table and is announced.
 * remove_resolved_approvals later drops entries by the agent's request id.
 */
#include "agents/agent_events.h"

#include <atomic>
#include <cstdint>

#include "agents/agent_stream.h"
#include "model/json.h"

namespace tidewell::agents {

namespace {

// Numbers approvals across every run of the process; never reset.
std::atomic<std::uint64_t> approval_counter{1};

constexpr const char* kTooLarge = "The requested action is too large to review safely in the local approval window";
constexpr const char* kTooMany = "Agent sent too many or duplicate approval requests";

// A UTF-8 continuation byte has the bit pattern 10xxxxxx, so a cut just before one would split a
// character.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// How many bytes of `text` fit into `room` without splitting a character.
std::size_t fitting_head(std::string_view text, std::size_t room) {
  std::size_t n = std::min(room, text.size());
  while (n > 0 && n < text.size() && is_continuation(text[n])) --n;
  return n;
}

}  // namespace

Result<void> send_agent_event(kit::Sender<AgentEvent>& events, AgentEvent event, std::stop_token stop) {
  switch (events.send(std::move(event), stop)) {
    case kit::SendStatus::sent:
      return {};
    case kit::SendStatus::stopped:
      return fail(std::string(kAgentWaitStopped));
    default:
      return fail(std::string(kListenerClosed));
  }
}

Result<void> append_agent_output(std::string& live_output, std::string_view text, kit::Sender<AgentEvent>& events,
                                 std::stop_token stop) {
  std::string head = append_within_limit(live_output, text, kAgentTextLimit);
  if (head.empty()) return {};
  return send_agent_event(events, OutputEvent{std::move(head)}, stop);
}

Result<void> register_approval(std::string title, std::string details, nlohmann::json agent_request_id,
                               nlohmann::json reply_context, PendingApprovals& pending,
                               kit::Sender<AgentEvent>& events, std::stop_token stop) {
  if (title.size() > kAgentTextLimit || details.size() > kAgentTextLimit) return fail(kTooLarge);
  if (pending.size() >= kMaxPendingApprovals) return fail(kTooMany);
  for (const auto& [id, entry] : pending) {
    // Duplicates are found by JSON value equality on the agent's id, which is a scan over fewer
    // than kMaxPendingApprovals entries.
    if (model::json_values_equal(entry.agent_request_id, agent_request_id)) return fail(kTooMany);
  }
  std::string id = "approval-" + std::to_string(approval_counter.fetch_add(1));
  // The entry is stored before the event is sent, so it stays registered even when the send fails.
  pending[id] = PendingApproval{std::move(agent_request_id), std::move(reply_context)};
  model::ApprovalRequest request{id, clip_agent_text(title), clip_agent_text(details)};
  return send_agent_event(events, ApprovalEvent{std::move(request)}, stop);
}

void remove_resolved_approvals(PendingApprovals& pending, const nlohmann::json& message, std::string_view member) {
  // A default json is null, so a non-object message or an absent member removes only entries whose
  // request id is itself null.
  nlohmann::json resolved;
  if (message.is_object()) {
    auto found = message.find(member);
    if (found != message.end()) resolved = *found;
  }
  std::erase_if(pending, [&](const auto& entry) {
    return model::json_values_equal(entry.second.agent_request_id, resolved);
  });
}

std::string clip_agent_text(std::string_view text) {
  return std::string(text.substr(0, fitting_head(text, kAgentTextLimit)));
}

std::string append_within_limit(std::string& target, std::string_view text, std::size_t limit) {
  // Room is zero once target already holds limit bytes or more. For example, with limit 10, an
  // 8-byte target and text "abcd", room is 2 and the head is "ab".
  std::size_t room = target.size() < limit ? limit - target.size() : 0;
  std::string head(text.substr(0, fitting_head(text, room)));
  target += head;
  return head;
}

}  // namespace tidewell::agents
