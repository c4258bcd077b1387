/*
 * Drives one Codex app-server turn as a state machine keyed on phase_. Requests with ids 1
 * (initialize), 2 (thread/start) and 3 (turn/start) go out one at a time, and each reply must
 * carry the id equal to the current phase before the next request is written. run() sends the
 * first request and then lets RunControl::await repeat a driver step that passes each agent
 * message to handle_message and each approval answer to handle_answer, until one of them returns
 * an end. Notifications stream text, track live actions and finish the run on turn/completed.
 * Approval requests become entries in pending_, which the person's answers later resolve.
 */
#include "agents/codex_driver.h"

#include <map>
#include <optional>
#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_stream.h"
#include "agents/driver_step.h"
#include "agents/message_members.h"
#include "model/json.h"
#include "model/version.h"
#include "model/white_space.h"

namespace tidewell::agents {

namespace {

using nlohmann::json;

constexpr const char* kCodexStarting = "Starting Codex with workspace write access and on-request approvals";
// record_action checks this before inserting, so a 33rd live action fails the run.
constexpr std::size_t kMaxLiveActions = 32;

// Thread and turn ids must pass this before they are stored.
bool is_non_empty_text(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// Holds all state of one turn. The references it stores must outlive run(), the only public call.
class CodexTurn {
 public:
  CodexTurn(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
            kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
            const std::stop_token& stop)
      : request_(request),
        run_(run),
        events_(events),
        approvals_(approvals),
        control_(control),
        stop_(stop),
        folder_(request.workspace.string()) {}

  Result<std::string> run() {
    if (auto sent = send_agent_event(events_, StatusEvent{kCodexStarting}, stop_); !sent) return sent.failure();
    json clientInfo = {
        {"name", "tidewell"}, {"title", "Tidewell"}, {"version", std::string(model::kCurrentVersion)}};
    if (auto written = write({{"id", 1}, {"method", "initialize"}, {"params", {{"clientInfo", clientInfo}}}});
        !written) {
      return written.failure();
    }
    // Phase n means the reply to request id n is awaited.
    phase_ = 1;
    // The deadline is taken once, so it bounds all three handshake replies together, not each one.
    const WaitLimit handshake{control_.clock().now() + control_.timing().codex_handshake,
                              "Codex did not finish its startup handshake within 60 seconds"};
    // From phase 4 on, the limit lambda returns a default WaitLimit, so the handshake deadline no
    // longer applies while the turn runs.
    return control_.await<Result<std::string>>(
        stop_, [&] { return phase_ < 4 ? handshake : WaitLimit{}; },
        [this] {
          // answers_open_ is read after each message, so approvals stop being polled once their
          // channel has closed.
          return take_driver_step(
              run_, approvals_, [this] { return answers_open_; },
              [this](const json& message) { return handle_message(message); },
              [this](std::optional<model::ApprovalAnswer> answer) {
                return handle_answer(std::move(answer));
              });
        });
  }

 private:
  using End = std::optional<Result<std::string>>;

  Result<void> write(const json& message) { return write_agent_message(run_, message, stop_); }

  // With a method and an id, the message is a server request. Without an id, it is a notification,
  // even with no method. With an id but no method, it is a reply to one of our requests.
  End handle_message(const json& message) {
    const json& method_value = member_at(message, {"method"});
    std::string method = method_value.is_string() ? method_value.get<std::string>() : std::string();
    bool has_id = message.is_object() && message.contains("id");
    if (!method.empty() && has_id) return handle_server_request(message, method);
    if (!has_id) return handle_notification(message, method);
    return handle_response(message);
  }

  End handle_response(const json& message) {
    const json& error = member_at(message, {"error"});
    // An error reply fails the run before its id is checked.
    if (!error.is_null()) return fail("Codex rejected the request: " + clip_agent_text(compact(error)));
    const json& id = member_at(message, {"id"});
    // In phase 2, for example, only id 2 is accepted. A reply with id 1 or 3 fails.
    if (!id.is_number_integer() || !model::json_values_equal(id, json(phase_))) {
      return fail("Codex replied with an unexpected request ID");
    }
    const json& result = member_at(message, {"result"});
    switch (phase_) {
      case 1:
        return after_initialize();
      case 2:
        return after_thread_start(result);
      case 3:
        return after_turn_start(result);
      // Any reply that arrives in phase 4, after the turn has started, ends the run.
      default:
        return fail("Codex sent an unexpected protocol response");
    }
  }

  End after_initialize() {
    // The initialized notification has no id, so no reply to it is awaited.
    if (auto written = write({{"method", "initialized"}, {"params", json::object()}}); !written) {
      return written.failure();
    }
    json params = {{"cwd", folder_}, {"approvalPolicy", "on-request"}, {"sandbox", "workspace-write"}};
    if (!request_.save_agent_history) params["ephemeral"] = true;
    if (request_.codex_model) {
      // When trimming yields nothing, the untrimmed text is used. A model that is empty after this
      // step is left out.
      std::string_view model = model::trim_white_space(*request_.codex_model).value_or(*request_.codex_model);
      if (!model.empty()) params["model"] = std::string(model);
    }
    if (auto written = write({{"id", 2}, {"method", "thread/start"}, {"params", params}}); !written) {
      return written.failure();
    }
    phase_ = 2;
    return std::nullopt;
  }

  End after_thread_start(const json& result) {
    // This is checked before turn/start is written, so a refusal here means the prompt was never
    // sent.
    if (!request_.save_agent_history && member_at(result, {"thread", "ephemeral"}) != json(true)) {
      return fail(
          "Codex did not confirm a temporary session. Nothing was submitted; update Codex before disabling "
          "agent "
          "history.");
    }
    const json& thread = member_at(result, {"thread", "id"});
    if (!is_non_empty_text(thread)) return fail("Codex did not return a thread ID");
    thread_id_ = thread.get<std::string>();
    // The prompt goes as a single text input. The sandbox can write only inside the workspace
    // folder and has no network access.
    json params = {
        {"threadId", thread_id_},
        {"input", json::array({{{"type", "text"}, {"text", request_.prompt}}})},
        {"cwd", folder_},
        {"approvalPolicy", "on-request"},
        {"sandboxPolicy",
         {{"type", "workspaceWrite"}, {"writableRoots", json::array({folder_})}, {"networkAccess", false}}}};
    if (auto written = write({{"id", 3}, {"method", "turn/start"}, {"params", params}}); !written) {
      return written.failure();
    }
    phase_ = 3;
    return std::nullopt;
  }

  End after_turn_start(const json& result) {
    const json& turn = member_at(result, {"turn", "id"});
    if (!is_non_empty_text(turn)) return fail("Codex did not return a turn ID");
    // A turn/started notification may have set turn_id_ before this reply arrived. In that case
    // the reply must name the same turn.
    if (!turn_id_.empty() && !is_text(turn, turn_id_)) return fail("Codex returned a mismatched turn ID");
    turn_id_ = turn.get<std::string>();
    // Phase 4 lifts the handshake deadline and is the only phase in which complete() accepts
    // turn/completed.
    phase_ = 4;
    store_interrupt();
    return std::nullopt;
  }

  // This message is only stored here. Its string id cannot match the integer phase ids of the
  // handshake.
  void store_interrupt() {
    run_.interrupt_message = json{{"id", "tidewell-interrupt"},
                                  {"method", "turn/interrupt"},
                                  {"params", {{"threadId", thread_id_}, {"turnId", turn_id_}}}};
  }

  End handle_notification(const json& message, const std::string& method) {
    const json& params = member_at(message, {"params"});
    const json& thread = member_at(params, {"threadId"});
    // Notifications about another thread are ignored. Those without a string threadId pass
    // through.
    if (thread.is_string() && !is_text(thread, thread_id_)) return std::nullopt;
    if (method == "error") {
      // Errors that Codex says it will retry are ignored.
      if (member_at(params, {"willRetry"}) == json(true)) return std::nullopt;
      return fail("Codex error: " + clip_agent_text(compact(member_at(params, {"error"}))));
    }
    if (method == "turn/started") {
      const json& turn = member_at(params, {"turn", "id"});
      // A turn start announced before turn/start was sent is ignored.
      if (phase_ < 3 || !turn.is_string()) return std::nullopt;
      if (!turn_id_.empty() && !is_text(turn, turn_id_)) return fail("Codex started an unexpected turn");
      turn_id_ = turn.get<std::string>();
      store_interrupt();
      return std::nullopt;
    }
    if (method == "item/started") return record_action(params);
    if (method == "item/completed") {
      const json& item = member_at(params, {"item"});
      if (is_text(member_at(item, {"type"}), "agentMessage")) {
        const json& text = member_at(item, {"text"});
        if (text.is_string()) {
          // Completed agent messages are joined with a blank line, and the total is capped at
          // kAgentTextLimit.
          if (!final_answer_.empty()) append_within_limit(final_answer_, "\n\n", kAgentTextLimit);
          append_within_limit(final_answer_, text.get_ref<const std::string&>(), kAgentTextLimit);
        }
      } else if (const json& id = member_at(item, {"id"}); id.is_string()) {
        // Any other completed item is no longer a live action, so it stops counting toward the
        // cap.
        live_actions_.erase(id.get<std::string>());
      }
      return std::nullopt;
    }
    if (method == "item/agentMessage/delta") {
      // Text deltas that arrive before phase 3 are dropped.
      if (phase_ < 3) return std::nullopt;
      const json& delta = member_at(params, {"delta"});
      std::string_view piece = delta.is_string() ? std::string_view(delta.get_ref<const std::string&>()) : "";
      if (auto sent = append_agent_output(live_output_, piece, events_, stop_); !sent) return sent.failure();
      return std::nullopt;
    }
    if (method == "serverRequest/resolved") {
      // When the server resolves a request itself, its pending approval is dropped, keyed by
      // requestId.
      remove_resolved_approvals(pending_, params, "requestId");
      return std::nullopt;
    }
    if (method == "turn/completed") return complete(params);
    return std::nullopt;
  }

  End record_action(const json& params) {
    const json& item = member_at(params, {"item"});
    const json& type = member_at(item, {"type"});
    const json& id = member_at(item, {"id"});
    // Only file changes and command executions with a string id are tracked.
    if (!(is_text(type, "fileChange") || is_text(type, "commandExecution")) || !id.is_string())
      return std::nullopt;
    // The count is checked before insertion, so at 32 entries even a repeated id fails.
    if (live_actions_.size() >= kMaxLiveActions) return fail("Codex started too many simultaneous actions");
    std::string text = pretty(item);
    // An action too large to show is kept at a fixed size that makes its
    // approval fail as too large.
    if (text.size() > kAgentTextLimit) text = std::string(kAgentTextLimit + 1, 'x');
    live_actions_[id.get<std::string>()] = std::move(text);
    return std::nullopt;
  }

  // Ends the run on turn/completed. The result is the joined agent messages, or the streamed
  // deltas when no message completed.
  End complete(const json& params) {
    if (phase_ != 4 || !is_text(member_at(params, {"threadId"}), thread_id_) ||
        !is_text(member_at(params, {"turn", "id"}), turn_id_)) {
      return fail("Codex completed an unexpected turn");
    }
    // The interrupt request is cleared before the status is checked, so every accepted completion
    // leaves none behind.
    run_.interrupt_message.reset();
    const json& status = member_at(params, {"turn", "status"});
    if (!is_text(status, "completed")) {
      return fail("Codex task " + compact(status) + ": " +
                  clip_agent_text(compact(member_at(params, {"turn", "error"}))));
    }
    // One declined action fails the task even when Codex reports the turn as completed.
    if (denied_) return fail("A Codex action was denied; the task was not marked successful");
    if (!pending_.empty()) return fail("Codex completed with unresolved approvals");
    return final_answer_.empty() ? live_output_ : final_answer_;
  }

  End handle_server_request(const json& message, const std::string& method) {
    const json& id = member_at(message, {"id"});
    const json& params = member_at(message, {"params"});
    bool command = method == "item/commandExecution/requestApproval";
    bool file_change = method == "item/fileChange/requestApproval";
    // A request is in scope only from phase 3 on, for our thread, and for our turn once its id is
    // known.
    bool in_scope = (command || file_change) && phase_ >= 3 &&
                    is_text(member_at(params, {"threadId"}), thread_id_) &&
                    (turn_id_.empty() || is_text(member_at(params, {"turnId"}), turn_id_));
    if (!in_scope) {
      // The out-of-scope request is first answered with a JSON-RPC method-not-found error, and
      // only then does the run fail.
      json refusal = {
          {"id", id},
          {"error", {{"code", -32601}, {"message", "Tidewell cannot handle this server request"}}}};
      if (auto written = write(refusal); !written) return written.failure();
      return fail("Unsupported or out-of-scope Codex request: " + method);
    }
    if (!answers_open_) return fail("Codex needs local approval, but approval controls are unavailable");
    std::string title = command ? "Codex requests command approval" : "Codex requests file-change approval";
    std::string details = pretty(params);
    // When the request names an item that record_action tracked, the action's text is shown with
    // it.
    if (const json& item = member_at(params, {"itemId"}); item.is_string()) {
      auto action = live_actions_.find(item.get<std::string>());
      if (action != live_actions_.end()) details += "\n\nProposed action:\n" + action->second;
    }
    // The entry keeps Codex's request id so that handle_answer can reply to it.
    if (auto registered =
            register_approval(std::move(title), std::move(details), id, nullptr, pending_, events_, stop_);
        !registered) {
      return registered.failure();
    }
    return std::nullopt;
  }

  End handle_answer(std::optional<model::ApprovalAnswer> answer) {
    // No answer means the approval channel has closed. This fails only if approvals are still
    // waiting.
    if (!answer) {
      answers_open_ = false;
      if (!pending_.empty()) return fail("Approval controls closed while Codex was waiting");
      return std::nullopt;
    }
    auto entry = pending_.find(answer->id);
    // Answers for unknown ids are ignored, for example ones the server already resolved.
    if (entry == pending_.end()) return std::nullopt;
    json agent_request_id = std::move(entry->second.agent_request_id);
    pending_.erase(entry);
    json reply = {{"id", agent_request_id},
                  {"result", {{"decision", answer->approve ? "accept" : "decline"}}}};
    if (auto written = write(reply); !written) return written.failure();
    // The decline is written to Codex first. It then fails the run later, in complete().
    if (!answer->approve) denied_ = true;
    return std::nullopt;
  }

  const AgentRunRequest& request_;
  AgentRun& run_;
  kit::Sender<AgentEvent>& events_;
  kit::Receiver<model::ApprovalAnswer>& approvals_;
  const RunControl& control_;
  const std::stop_token& stop_;
  const std::string folder_;

  // 0 before initialize is written, 1 to 3 while the reply with that id is awaited, 4 while the
  // turn runs.
  int phase_ = 0;
  std::string thread_id_;
  std::string turn_id_;
  std::string live_output_;
  std::string final_answer_;
  PendingApprovals pending_;
  // Maps an item id to its indented JSON, shown with later approval requests.
  std::map<std::string, std::string> live_actions_;
  bool denied_ = false;
  // Cleared only in handle_answer, when the approval channel reports that it has closed.
  bool answers_open_ = true;
};

}  // namespace

// Each call builds a fresh CodexTurn, so no state carries over between runs.
Result<std::string> run_codex_app_server(const AgentRunRequest& request, AgentRun& run,
                                         kit::Sender<AgentEvent>& events,
                                         kit::Receiver<model::ApprovalAnswer>& approvals,
                                         const RunControl& control, const std::stop_token& stop) {
  return CodexTurn(request, run, events, approvals, control, stop).run();
}

}  // namespace tidewell::agents
