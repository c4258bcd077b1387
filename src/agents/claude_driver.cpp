/*
 * Drives one Claude Code turn over its stream-json control protocol. ClaudeTurn sends a status
 * event and an initialize control request. Only after the matching success response does it set
 * the run's interrupt message and write the user prompt. Later lines are dispatched by type:
 * assistant text is streamed, can_use_tool requests become local approvals answered with allow or
 * deny, and system messages feed the session id and background task tracking. A successful result
 * completes at once when the session is idle or its state unknown. Otherwise a settle deadline is
 * armed, and any activity other than system messages then fails the run.
 */
#include "agents/claude_driver.h"

#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_stream.h"
#include "agents/driver_step.h"
#include "agents/message_members.h"
#include "model/uuid.h"

namespace tidewell::agents {

namespace {

using nlohmann::json;

constexpr const char* kClaudeStarting = "Starting Claude Code in Manual mode with local permission callbacks";
constexpr const char* kInitializeId = "tidewell-initialize";
// Caps tracked background tasks. A task_started for a new id fails once 32 ids are tracked.
constexpr std::size_t kMaxBackgroundTasks = 32;
constexpr const char* kBackgroundWork =
    "Claude Code still has background work or a follow-up turn pending. Tidewell supports foreground "
    "completion "
    "only; run the work in the foreground or continue it in Claude Code.";
constexpr const char* kPermissionDenied =
    "Claude Code could not execute one or more actions because permission was denied";

// Wraps an allow or deny decision in a successful control_response keyed by the agent's own
// request id.
json permission_reply(const json& request_id, json response) {
  return {
      {"type", "control_response"},
      {"response", {{"subtype", "success"}, {"request_id", request_id}, {"response", std::move(response)}}}};
}

class ClaudeTurn {
 public:
  ClaudeTurn(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
             kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
             const std::stop_token& stop)
      : request_(request),
        run_(run),
        events_(events),
        approvals_(approvals),
        control_(control),
        stop_(stop) {}

  Result<std::string> run() {
    if (auto sent = send_agent_event(events_, StatusEvent{kClaudeStarting}, stop_); !sent) return sent.failure();
    json initialize = {{"type", "control_request"},
                       {"request_id", kInitializeId},
                       {"request", {{"subtype", "initialize"}, {"hooks", nullptr}}}};
    if (auto written = write(initialize); !written) return written.failure();
    const WaitLimit handshake{
        control_.clock().now() + control_.timing().claude_handshake,
        "Claude Code did not finish its control handshake within 60 seconds; update the CLI"};
    // The handshake limit applies until the initialize response arrives. After that, the settle
    // deadline applies once a result has armed it.
    return control_.await<Result<std::string>>(
        stop_,
        [&] {
          return !handshake_done_ ? handshake
                 : settle_armed_  ? WaitLimit{settle_deadline_, kBackgroundWork}
                                  : WaitLimit{};
        },
        [this] {
          // Approval answers are read while answers_open_ holds. It turns false for good when the
          // approval channel closes.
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

  // Messages without a string type, and unknown types, are ignored. A control_cancel_request drops
  // the pending approvals whose request_id it names, and the run goes on.
  End handle_message(const json& message) {
    const json& type = member_at(message, {"type"});
    if (!type.is_string()) return std::nullopt;
    const std::string& kind = type.get_ref<const std::string&>();
    if (kind == "system") return handle_system(message);
    if (kind == "assistant") return handle_assistant(message);
    if (kind == "result") return handle_result(message);
    if (kind == "control_request") return handle_control_request(message);
    if (kind == "control_response") return handle_control_response(message);
    if (kind == "control_cancel_request") remove_resolved_approvals(pending_, message, "request_id");
    return std::nullopt;
  }

  // The session id is reported once, and only when history is saved, the subtype is init and the
  // id parses as a UUID. uuid_string normalizes it, so other spellings of the same UUID compare
  // equal, while a different id fails. While settling, any background task fails the run and an
  // idle state completes it.
  End handle_system(const json& message) {
    const json& session = member_at(message, {"session_id"});
    if (request_.save_agent_history && is_text(member_at(message, {"subtype"}), "init") &&
        session.is_string()) {
      if (auto uuid = model::parse_uuid_any_form(session.get_ref<const std::string&>())) {
        std::string id = model::uuid_string(*uuid);
        if (!session_id_) {
          if (auto sent = send_agent_event(events_, SessionEvent{id}, stop_); !sent) return sent.failure();
          session_id_ = std::move(id);
        } else if (*session_id_ != id) {
          return fail("Claude Code changed its session ID unexpectedly");
        }
      }
    }
    if (auto tracked = track_claude_background_tasks(activity_, message); !tracked) return tracked.failure();
    if (settle_armed_) {
      if (!activity_.background_tasks.empty()) return fail(kBackgroundWork);
      if (session_idle_or_unknown(activity_)) return complete();
    }
    return std::nullopt;
  }

  // Only text blocks are streamed, and other blocks are skipped. A non-null error field fails the
  // run after any text in the same message was sent.
  End handle_assistant(const json& message) {
    if (settle_armed_) return fail(kBackgroundWork);
    const json& content = member_at(message, {"message", "content"});
    if (content.is_array()) {
      for (const json& block : content) {
        const json& text = member_at(block, {"text"});
        if (!is_text(member_at(block, {"type"}), "text") || !text.is_string()) continue;
        if (auto sent = append_agent_output(live_output_, text.get_ref<const std::string&>(), events_, stop_);
            !sent) {
          return sent.failure();
        }
      }
    }
    const json& error = member_at(message, {"error"});
    if (!error.is_null()) return fail("Claude Code error: " + clip_agent_text(compact(error)));
    return std::nullopt;
  }

  // The checks run in order. is_error must be exactly false and the subtype success. A local
  // denial or any reported permission denial fails. So does a pending approval or a tracked
  // background task. A string result replaces the streamed output as the answer. A session that is
  // not idle arms the settle deadline instead of completing.
  End handle_result(const json& message) {
    if (settle_armed_) return fail(kBackgroundWork);
    if (!handshake_done_) return fail("Claude Code ended before initializing");
    if (member_at(message, {"is_error"}) != json(false) ||
        !is_text(member_at(message, {"subtype"}), "success")) {
      return fail("Claude Code task failed: " + clip_agent_text(compact(message)));
    }
    if (action_refused_) return fail(kPermissionDenied);
    if (const json& denials = member_at(message, {"permission_denials"});
        denials.is_array() && !denials.empty()) {
      return fail(kPermissionDenied);
    }
    if (!pending_.empty()) return fail("Claude Code completed with unresolved approvals");
    if (!activity_.background_tasks.empty()) return fail(kBackgroundWork);
    if (const json& result = member_at(message, {"result"}); result.is_string()) {
      result_text_ = clip_agent_text(result.get_ref<const std::string&>());
    }
    if (session_idle_or_unknown(activity_)) return complete();
    settle_armed_ = true;
    settle_deadline_ = control_.clock().now() + control_.timing().claude_settle;
    return std::nullopt;
  }

  // Anything other than a well-formed can_use_tool request after the handshake gets an error
  // control_response and fails the run.
  End handle_control_request(const json& message) {
    if (settle_armed_) return fail(kBackgroundWork);
    const json& request_id = member_at(message, {"request_id"});
    const json& request = member_at(message, {"request"});
    const json& input = member_at(request, {"input"});
    const json& tool = member_at(request, {"tool_name"});
    if (!handshake_done_ || !request_id.is_string() ||
        !is_text(member_at(request, {"subtype"}), "can_use_tool") || !input.is_object() ||
        !tool.is_string()) {
      json refusal = {{"type", "control_response"},
                      {"response",
                       {{"subtype", "error"},
                        {"request_id", request_id},
                        {"error", "Tidewell cannot handle this control request"}}}};
      if (auto written = write(refusal); !written) return written.failure();
      return fail("Claude Code sent an unsupported control request");
    }
    // With the approval channel closed, no request can be approved, so the run fails rather than
    // leave the agent waiting.
    if (!answers_open_)
      return fail("Claude Code needs local approval, but approval controls are unavailable");
    const std::string& tool_name = tool.get_ref<const std::string&>();
    // Question prompts are denied to the agent first, so it is not left waiting, and then the run
    // fails.
    if (tool_name == "AskUserQuestion") {
      json refusal = permission_reply(
          request_id,
          {{"behavior", "deny"},
           {"message",
            "Tidewell currently supports action approval only, not interactive question answers"}});
      if (auto written = write(refusal); !written) return written.failure();
      return fail("Claude Code needs an interactive answer. Continue this task in the agent CLI");
    }
    const json& title = member_at(request, {"title"});
    std::string heading =
        title.is_string() ? title.get<std::string>() : "Claude Code requests " + tool_name + " approval";
    // The details shown are the whole request, pretty-printed. The tool input is kept to echo back
    // unchanged as updatedInput on approval.
    if (auto registered = register_approval(std::move(heading), pretty(request), request_id, input, pending_,
                                            events_, stop_);
        !registered) {
      return registered.failure();
    }
    return std::nullopt;
  }

  // Only the first successful initialize response is accepted. Any other control response,
  // including a second one, fails the run. The interrupt message is set here, so a stop before the
  // handshake has no interrupt to send.
  End handle_control_response(const json& message) {
    const json& response = member_at(message, {"response"});
    if (!handshake_done_ && is_text(member_at(response, {"request_id"}), kInitializeId) &&
        is_text(member_at(response, {"subtype"}), "success")) {
      handshake_done_ = true;
      run_.interrupt_message = json{{"type", "control_request"},
                                    {"request_id", "tidewell-interrupt"},
                                    {"request", {{"subtype", "interrupt"}}}};
      json user = {{"type", "user"},
                   {"session_id", ""},
                   {"message", {{"role", "user"}, {"content", request_.prompt}}},
                   {"parent_tool_use_id", nullptr}};
      if (auto written = write(user); !written) return written.failure();
      return std::nullopt;
    }
    return fail("Claude Code control handshake failed: " + clip_agent_text(compact(response)));
  }

  // A closed channel fails only if approvals are pending. Otherwise the turn goes on, but any
  // later permission request fails. A denial is answered to the agent and recorded in
  // action_refused_, which fails the final result.
  End handle_answer(std::optional<model::ApprovalAnswer> answer) {
    if (!answer) {
      answers_open_ = false;
      if (!pending_.empty()) return fail("Approval controls closed while Claude Code was waiting");
      return std::nullopt;
    }
    auto entry = pending_.find(answer->id);
    if (entry == pending_.end()) return std::nullopt;
    PendingApproval approval = std::move(entry->second);
    pending_.erase(entry);
    json response = answer->approve
                        ? json{{"behavior", "allow"}, {"updatedInput", std::move(approval.reply_context)}}
                        : json{{"behavior", "deny"}, {"message", "The user denied this action in Tidewell"}};
    if (auto written = write(permission_reply(approval.agent_request_id, std::move(response))); !written) {
      return written.failure();
    }
    if (!answer->approve) action_refused_ = true;
    return std::nullopt;
  }

  // Clears the interrupt once the turn is done. The result text is preferred, and the streamed
  // output is used only when it is empty. For example, with a result of "" and streamed "Done.",
  // the answer is "Done.".
  End complete() {
    run_.interrupt_message.reset();
    return result_text_.empty() ? live_output_ : result_text_;
  }

  const AgentRunRequest& request_;
  AgentRun& run_;
  kit::Sender<AgentEvent>& events_;
  kit::Receiver<model::ApprovalAnswer>& approvals_;
  const RunControl& control_;
  const std::stop_token& stop_;

  bool handshake_done_ = false;
  bool settle_armed_ = false;
  bool action_refused_ = false;
  bool answers_open_ = true;
  kit::Clock::Instant settle_deadline_{};
  std::string live_output_;
  std::string result_text_;
  std::optional<std::string> session_id_;
  PendingApprovals pending_;
  ClaudeActivity activity_;
};

}  // namespace

// A session_state_changed message only records the state. Other messages count only with a
// non-empty string task_id. A task_started for an id already tracked is accepted even at the cap.
// task_updated reads patch.status and task_notification reads status, and either removes the id on
// an ended status. Any other status keeps it tracked.
Result<void> track_claude_background_tasks(ClaudeActivity& activity, const json& message) {
  const json& subtype = member_at(message, {"subtype"});
  if (is_text(subtype, "session_state_changed")) {
    if (const json& state = member_at(message, {"state"}); state.is_string())
      activity.session_state = state.get<std::string>();
    return {};
  }
  const json& task = member_at(message, {"task_id"});
  if (!task.is_string() || task.get_ref<const std::string&>().empty()) return {};
  const std::string& id = task.get_ref<const std::string&>();
  if (is_text(subtype, "task_started")) {
    if (activity.background_tasks.contains(id) || activity.background_tasks.size() < kMaxBackgroundTasks) {
      activity.background_tasks.insert(id);
      return {};
    }
    return fail("Claude Code started too many simultaneous tasks");
  }
  const json* status = nullptr;
  if (is_text(subtype, "task_updated")) status = &member_at(message, {"patch", "status"});
  if (is_text(subtype, "task_notification")) status = &member_at(message, {"status"});
  if (status) {
    for (const char* ended : {"completed", "failed", "killed", "stopped"}) {
      if (is_text(*status, ended)) activity.background_tasks.erase(id);
    }
  }
  return {};
}

// A session that never reported a state counts as idle, so a result can complete without any state
// message.
bool session_idle_or_unknown(const ClaudeActivity& activity) {
  return !activity.session_state || *activity.session_state == "idle";
}

Result<std::string> run_claude_stream_json(const AgentRunRequest& request, AgentRun& run,
                                           kit::Sender<AgentEvent>& events,
                                           kit::Receiver<model::ApprovalAnswer>& approvals,
                                           const RunControl& control, const std::stop_token& stop) {
  return ClaudeTurn(request, run, events, approvals, control, stop).run();
}

// The saved session is not used, and the same guidance text is always returned.
std::string open_saved_claude_session(const model::SavedAgentSession&) {
  return "Opening a saved Claude session from the receiver is currently supported on macOS. Resume the saved "
         "session "
         "from Claude Code on this computer.";
}

}  // namespace tidewell::agents
