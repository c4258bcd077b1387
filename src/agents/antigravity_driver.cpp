/*
 * Drives one Antigravity ACP session as a strict sequence of set-up requests followed by one
 * prompt turn. AcpSession writes initialize, session/new, session/set_mode and session/prompt in
 * turn, each only after the previous reply was accepted, and then feeds every agent line and local
 * approval answer through take_driver_step until the prompt's reply ends the run. Permission
 * requests become pending approvals shown to the worker. Each approved tool call is pinned until
 * it completes or fails, and any change to it before then fails the run. The session publishes the
 * run's session/cancel interrupt message and its unanswered permission ids, and
 * await_antigravity_exit runs after the answer to see the process exit and its output end cleanly.
 */
#include "agents/antigravity_driver.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_stream.h"
#include "agents/driver_step.h"
#include "agents/message_members.h"
#include "antigravity/acp_tool_calls.h"
#include "model/json.h"
#include "model/version.h"
#include "model/white_space.h"

namespace tidewell::agents {

namespace {

using nlohmann::json;
namespace acp = antigravity;

constexpr const char* kStatus = "Running Antigravity in Default mode with local one-time approvals";
constexpr const char* kConnectionEnded =
    "Antigravity\u2019s ACP connection ended before completing the task. Check the CLI on this computer.";
constexpr const char* kUnexpectedSession = "Antigravity sent an unexpected ACP notification or session.";
constexpr const char* kUnexpectedActivity = "Antigravity sent unsupported or unexpected session activity.";
constexpr const char* kModeChanged = "Antigravity changed away from the required Default permission mode.";
// Caps seen_request_ids_: once 1024 permission requests have been recorded, the next one fails the
// run instead of growing the set.
constexpr std::size_t kMaxPermissionRequests = 1024;

// The set-up requests in the order they are sent; one is outstanding at a time.
enum class Phase { initialize, new_session, set_mode, prompt };

// Gives each phase the id its request carries, so handle_response can tell the reply to the
// outstanding request from any other reply. The prompt case falls out of the switch so that every
// path returns a value.
const char* expected_id(Phase phase) {
  switch (phase) {
    case Phase::initialize:
      return "tidewell-acp-initialize";
    case Phase::new_session:
      return "tidewell-acp-new";
    case Phase::set_mode:
      return "tidewell-acp-mode";
    case Phase::prompt:
      break;
  }
  return "tidewell-acp-prompt";
}

// False for any JSON value that is not an object, such as null or an array, so callers can test
// untrusted messages without type checks of their own.
bool has(const json& value, const char* name) { return value.is_object() && value.contains(name); }

// Holds the state of one session. It keeps references to the caller's request, run, channels,
// control and stop token, so all of them must outlive run().
class AcpSession {
 public:
  AcpSession(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
             kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
             const std::stop_token& stop)
      : request_(request),
        run_(run),
        events_(events),
        approvals_(approvals),
        control_(control),
        stop_(stop) {}

  // Sends initialize before reading the clock. control_.await then calls the step lambda
  // repeatedly until it yields an end, the current limit passes, or stop is raised.
  Result<std::string> run() {
    json client_info = {{"name", "tidewell-receiver"},
                        {"title", "Tidewell Receiver"},
                        {"version", std::string(model::kCurrentVersion)}};
    if (auto written = request(
            Phase::initialize, "initialize",
            {{"protocolVersion", 1}, {"clientCapabilities", json::object()}, {"clientInfo", client_info}});
        !written) {
      return written.failure();
    }
    // Both limits count from the same instant, taken after initialize was written.
    const kit::Clock::Instant started = control_.clock().now();
    const WaitLimit startup{started + control_.timing().acp_startup,
                            "Antigravity did not finish its ACP startup within 60 seconds."};
    const WaitLimit task{started + control_.timing().acp_task,
                         "Antigravity exceeded the supported 30-minute task duration."};
    // Before the prompt is outstanding, the earlier of the startup and task limits applies. From
    // the prompt on, only the task limit applies. For example, a startup limit later than the task
    // limit would leave the task limit in force even during set-up.
    return control_.await<Result<std::string>>(
        stop_, [&] { return phase_ != Phase::prompt && startup.at <= task.at ? startup : task; },
        [this] {
          // The first lambda is true only while an approval is pending. Messages go to
          // handle_message and answers to handle_answer, with kConnectionEnded given as the
          // failure text.
          return take_driver_step(
              run_, approvals_, [this] { return !pending_.empty(); },
              [this](const json& message) { return handle_message(message); },
              [this](std::optional<model::ApprovalAnswer> answer) {
                return handle_answer(std::move(answer));
              },
              std::string(kConnectionEnded));
        });
  }

 private:
  using End = std::optional<Result<std::string>>;

  Result<void> write(const json& message) { return write_agent_message(run_, message, stop_); }

  // Writes the set-up request of `phase`, which is then the outstanding one.
  Result<void> request(Phase phase, const char* method, json params) {
    auto written = write(
        {{"jsonrpc", "2.0"}, {"id", expected_id(phase)}, {"method", method}, {"params", std::move(params)}});
    if (written) phase_ = phase;
    return written;
  }

  // A message with a string method is a request or notification from the agent. Anything else is
  // treated as a response. Permission requests are checked before the generic id test, because
  // they carry an id too. session/update is accepted only once session_id_ is set.
  End handle_message(const json& message) {
    if (!is_text(member_at(message, {"jsonrpc"}), "2.0"))
      return fail("Antigravity emitted an unsupported ACP envelope.");
    const json& method = member_at(message, {"method"});
    if (method.is_string()) {
      if (is_text(method, "session/request_permission")) return permission_request(message);
      if (has(message, "id")) return unsupported_request(message);
      if (is_text(method, "session/update") && !session_id_.empty())
        return session_update(member_at(message, {"params"}));
      return fail(kUnexpectedSession);
    }
    return handle_response(message);
  }

  // A reply is accepted only when its id matches the outstanding phase and it holds exactly one of
  // result and error. The has_result == has_error test rejects both-present and both-missing
  // alike. An error reply ends the run with the agent's error text.
  End handle_response(const json& message) {
    bool has_result = has(message, "result");
    bool has_error = has(message, "error");
    if (!is_text(member_at(message, {"id"}), expected_id(phase_)) || has_result == has_error) {
      return fail("Antigravity replied to an unexpected ACP request.");
    }
    if (has_error) return fail(acp::acp_error_text(message));
    const json& result = member_at(message, {"result"});
    switch (phase_) {
      case Phase::initialize:
        return after_initialize(result);
      case Phase::new_session:
        return after_new_session(result);
      case Phase::set_mode:
        return after_set_mode(result);
      case Phase::prompt:
        break;
    }
    return after_prompt(result);
  }

  // The protocol version is compared as a JSON value against 1, and any other value fails. The
  // session is then opened with the workspace as its cwd and no MCP servers.
  End after_initialize(const json& result) {
    if (!model::json_values_equal(member_at(result, {"protocolVersion"}), json(1))) {
      return fail("This Antigravity version does not support ACP protocol version 1.");
    }
    json params = {{"cwd", request_.workspace.string()}, {"mcpServers", json::array()}};
    if (auto written = request(Phase::new_session, "session/new", std::move(params)); !written) {
      return written.failure();
    }
    return std::nullopt;
  }

  // The interrupt message is set as soon as the id is stored, so a stop from here on can cancel
  // this session. A mode with both id "default" and name "Default" must be offered. Otherwise the
  // run fails before any prompt is sent.
  End after_new_session(const json& result) {
    const json& session = member_at(result, {"sessionId"});
    if (!acp::is_valid_acp_text(session)) return fail("Antigravity returned an invalid session ID.");
    session_id_ = session.get<std::string>();
    run_.interrupt_message =
        json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", session_id_}}}};
    const json& modes = member_at(result, {"modes", "availableModes"});
    bool offered = false;
    if (modes.is_array()) {
      for (const json& mode : modes) {
        offered = offered || (is_text(member_at(mode, {"id"}), "default") &&
                              is_text(member_at(mode, {"name"}), "Default"));
      }
    }
    if (!offered)
      return fail("Antigravity did not offer its supported Default review mode. No task prompt was sent.");
    if (auto written =
            request(Phase::set_mode, "session/set_mode", {{"sessionId", session_id_}, {"modeId", "default"}});
        !written) {
      return written.failure();
    }
    return std::nullopt;
  }

  // Any object counts as confirmation. The status event goes out before the prompt is written, so
  // the worker sees the mode before any task activity.
  End after_set_mode(const json& result) {
    if (!result.is_object()) return fail("Antigravity did not confirm its permission mode.");
    if (auto sent = send_agent_event(events_, StatusEvent{kStatus}, stop_); !sent) return sent.failure();
    json prompt = json::array({{{"type", "text"}, {"text", request_.prompt}}});
    if (auto written =
            request(Phase::prompt, "session/prompt", {{"sessionId", session_id_}, {"prompt", prompt}});
        !written) {
      return written.failure();
    }
    return std::nullopt;
  }

  // The checks run in order. "cancelled" gives "Cancelled", and any reason other than end_turn
  // fails. After a finished turn, a denial still fails the run, and so does any pending approval
  // or unfinished tool call. Only after all of these is the accumulated text the answer.
  End after_prompt(const json& result) {
    const json& reason = member_at(result, {"stopReason"});
    if (is_text(reason, "cancelled")) return fail("Cancelled");
    if (!is_text(reason, "end_turn")) return fail("Antigravity stopped before completing the task.");
    if (denied_) return fail("An Antigravity action was denied; the task was not marked successful.");
    if (!pending_.empty() || acp::tool_calls_unfinished(tool_calls_)) {
      return fail("Antigravity ended with unresolved approvals or unfinished tools.");
    }
    return Result<std::string>(response_text_);
  }

  // The id must be present and valid, the cap not reached, and the id's compact form new. The
  // insert into seen_request_ids_ is itself the duplicate test, so a repeated id fails even when
  // it was first seen in a request that failed later checks.
  End permission_request(const json& message) {
    const json& id = member_at(message, {"id"});
    if (!has(message, "id") || !acp::is_valid_acp_request_id(id) ||
        seen_request_ids_.size() >= kMaxPermissionRequests || !seen_request_ids_.insert(compact(id)).second) {
      return fail("Antigravity sent duplicate or invalid ACP requests.");
    }
    // Recorded before any check, so the stop path answers it even when it
    // fails one.
    run_.pending_permission_ids.push_back(id);
    const json& params = member_at(message, {"params"});
    // Permission is accepted only during the prompt turn and only for this session's id.
    if (phase_ != Phase::prompt || !is_text(member_at(params, {"sessionId"}), session_id_)) {
      return fail("Antigravity requested permission for an unexpected session.");
    }
    const json& tool_call = member_at(params, {"toolCall"});
    auto tool_call_id = acp::acp_tool_call_id(tool_call);
    if (!tool_call_id) return tool_call_id.failure();
    // A tool call may have only one approval pending at a time.
    for (const auto& [approval, entry] : pending_) {
      if (is_text(member_at(entry.reply_context, {"toolCallId"}), *tool_call_id)) {
        return fail("Antigravity repeated a pending tool permission.");
      }
    }
    // An approved operation stays pinned until it reports completed or failed, so a new request
    // for it before then fails.
    if (approved_operations_.contains(*tool_call_id)) {
      return fail("Antigravity reused an approved operation before it completed.");
    }
    // The request creates the tool call entry when its id is unknown. Either way, the merged call
    // must still be pending, because an approval after the operation began would come too late.
    bool creation = !tool_calls_.calls.contains(*tool_call_id);
    auto merged = acp::apply_tool_call_update(tool_calls_, tool_call, creation);
    if (!merged) return merged.failure();
    if (!is_text(member_at(*merged, {"status"}), "pending")) {
      return fail("Antigravity requested permission after starting an operation.");
    }
    auto review = acp::describe_acp_operation(*merged);
    if (!review) return review.failure();
    auto choice = acp::parse_permission_options(params);
    if (!choice) return choice.failure();
    // Kept as the approval's reply context: both option ids to answer with, the tool call id, and
    // the reviewed merged call that later updates are compared against.
    json record = {{"allow", choice->allow_option_id},
                   {"reject", choice->reject_option_id},
                   {"toolCallId", *tool_call_id},
                   {"reviewedTool", std::move(*merged)}};
    if (auto registered = register_approval(std::move(review->title), std::move(review->details), id,
                                            std::move(record), pending_, events_, stop_);
        !registered) {
      return registered.failure();
    }
    return std::nullopt;
  }

  // A closed approval channel ends the run, and an answer for an id that is not pending is
  // ignored. The reply is written before the id leaves the run's pending permission ids, so a
  // failed write still leaves it for the stop path. A denial does not end the run here: denied_
  // makes after_prompt fail.
  End handle_answer(std::optional<model::ApprovalAnswer> answer) {
    if (!answer) return fail("Local approval controls closed while Antigravity was waiting.");
    auto entry = pending_.find(answer->id);
    if (entry == pending_.end()) return std::nullopt;
    PendingApproval approval = std::move(entry->second);
    pending_.erase(entry);
    const json& record = approval.reply_context;
    json option = member_at(record, {answer->approve ? "allow" : "reject"});
    json reply = {{"jsonrpc", "2.0"},
                  {"id", approval.agent_request_id},
                  {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", option}}}}}};
    if (auto written = write(reply); !written) return written.failure();
    remove_pending_permission_id(run_, approval.agent_request_id);
    if (!answer->approve) {
      denied_ = true;
      return std::nullopt;
    }
    const json& tool_call_id = member_at(record, {"toolCallId"});
    if (!tool_call_id.is_string()) return fail("Antigravity permission lost its tool ID.");
    // Pins the exact reviewed call. tool_call_update fails the run if the agent changes it before
    // it completes or fails.
    approved_operations_[tool_call_id.get<std::string>()] = member_at(record, {"reviewedTool"});
    return std::nullopt;
  }

  // Any other agent request with an id is refused with a JSON-RPC error reply when its id is
  // valid. The run fails either way, so no client action is ever carried out.
  End unsupported_request(const json& message) {
    const json& id = member_at(message, {"id"});
    if (acp::is_valid_acp_request_id(id)) {
      json refusal = {
          {"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", -32601}, {"message", "This ACP client capability is not supported."}}}};
      if (auto written = write(refusal); !written) return written.failure();
    }
    return fail("Antigravity requested an unsupported client action. No client tool was executed.");
  }

  End session_update(const json& params) {
    if (!is_text(member_at(params, {"sessionId"}), session_id_)) return fail(kUnexpectedSession);
    const json& update = member_at(params, {"update"});
    const json& kind_value = member_at(update, {"sessionUpdate"});
    if (!kind_value.is_string()) return fail(kUnexpectedActivity);
    const auto& kind = kind_value.get_ref<const std::string&>();
    // These update kinds are dropped in every phase without inspection.
    static const std::set<std::string, std::less<>> kIgnored = {"plan",
                                                                "usage_update",
                                                                "user_message_chunk",
                                                                "agent_thought_chunk",
                                                                "session_info_update",
                                                                "available_commands_update"};
    if (kIgnored.contains(kind)) return std::nullopt;
    bool prompting = phase_ == Phase::prompt;
    // Mode updates are allowed during set-up, but while prompting, any move away from default
    // fails the run.
    if (kind == "current_mode_update") {
      if (prompting && !is_text(member_at(update, {"currentModeId"}), "default")) return fail(kModeChanged);
      return std::nullopt;
    }
    if (kind == "config_option_update") {
      if (prompting && acp::mode_option_changed(member_at(update, {"configOptions"})))
        return fail(kModeChanged);
      return std::nullopt;
    }
    // Answer text and tool activity are accepted only after the prompt was sent. Any other kind,
    // or these before then, fails the run.
    if (!prompting) return fail(kUnexpectedActivity);
    if (kind == "agent_message_chunk") return answer_text(update);
    if (kind == "tool_call" || kind == "tool_call_update")
      return tool_call_update(update, kind == "tool_call");
    return fail(kUnexpectedActivity);
  }

  // Only text content is accepted. It is appended to response_text_, which after_prompt returns,
  // and streamed to the worker by append_agent_output.
  End answer_text(const json& update) {
    if (!is_text(member_at(update, {"content", "type"}), "text")) {
      return fail("Antigravity returned unsupported response content.");
    }
    const json& text = member_at(update, {"content", "text"});
    if (!text.is_string()) return fail("Antigravity returned invalid response text.");
    if (auto sent = append_agent_output(response_text_, text.get_ref<const std::string&>(), events_, stop_);
        !sent) {
      return sent.failure();
    }
    return std::nullopt;
  }

  // An approved call must match its reviewed form until it ends. For a call with a pending
  // approval, any change from the reviewed form, or a status other than pending, fails the run.
  // Reaching completed or failed unpins the operation, so the same id may then ask for permission
  // again.
  End tool_call_update(const json& update, bool creation) {
    auto id = acp::acp_tool_call_id(update);
    if (!id) return id.failure();
    auto approved = approved_operations_.find(*id);
    if (approved != approved_operations_.end() && acp::tool_call_changed(approved->second, update)) {
      return fail("Antigravity changed an approved operation before it completed. The task was stopped.");
    }
    auto merged = acp::apply_tool_call_update(tool_calls_, update, creation);
    if (!merged) return merged.failure();
    for (const auto& [approval, entry] : pending_) {
      if (!is_text(member_at(entry.reply_context, {"toolCallId"}), *id)) continue;
      if (acp::tool_call_changed(member_at(entry.reply_context, {"reviewedTool"}), update) ||
          !is_text(member_at(*merged, {"status"}), "pending")) {
        return fail("Antigravity changed or started an operation while approval was pending.");
      }
    }
    const json& status = member_at(*merged, {"status"});
    if (is_text(status, "completed") || is_text(status, "failed")) approved_operations_.erase(*id);
    return std::nullopt;
  }

  const AgentRunRequest& request_;
  AgentRun& run_;
  kit::Sender<AgentEvent>& events_;
  kit::Receiver<model::ApprovalAnswer>& approvals_;
  const RunControl& control_;
  const std::stop_token& stop_;

  // Names the set-up request whose reply is awaited. It stays at prompt once the prompt was sent.
  Phase phase_ = Phase::initialize;
  // Empty until session/new is answered. session/update messages fail while it is empty.
  std::string session_id_;
  std::string response_text_;
  // Set by any denial. It fails the run at the prompt's reply even when the turn ended normally.
  bool denied_ = false;
  acp::ToolCallTable tool_calls_;
  PendingApprovals pending_;
  // Tool call id to reviewed call, for approved operations that have not yet completed or failed.
  std::map<std::string, json, std::less<>> approved_operations_;
  // Compact form of every permission request id received, bounded by kMaxPermissionRequests.
  std::set<std::string, std::less<>> seen_request_ids_;
};

// A line Antigravity writes after its answer: blank, or a message the
// trailing-activity check lets pass.
Result<void> check_trailing_line(const std::string& text, std::string_view session_id) {
  // A line that trims to nothing passes, and so does one trim_white_space returns nothing for.
  // Other lines are parsed in full and checked against the session.
  auto trimmed = model::trim_white_space(text);
  if (!trimmed || trimmed->empty()) return {};
  auto message = parse_agent_message(text);
  if (!message) return fail("Antigravity emitted invalid trailing protocol data.");
  return acp::check_trailing_activity(*message, session_id);
}

}  // namespace

Result<std::string> run_antigravity_acp(const AgentRunRequest& request, AgentRun& run,
                                        kit::Sender<AgentEvent>& events,
                                        kit::Receiver<model::ApprovalAnswer>& approvals,
                                        const RunControl& control, const std::stop_token& stop) {
  // Each call builds a fresh session, so no state carries over between runs.
  return AcpSession(request, run, events, approvals, control, stop).run();
}

Result<std::string> await_antigravity_exit(AgentRun& run, std::string answer, const RunControl& control,
                                           const std::stop_token& stop) {
  // The session id is read back from the session/cancel message that after_new_session stored.
  // Without it, the exit wait refuses to start.
  const json& session =
      run.interrupt_message ? member_at(*run.interrupt_message, {"params", "sessionId"}) : json();
  if (!session.is_string()) return fail("Antigravity has no completed session.");
  const std::string session_id = session.get<std::string>();
  // Closing the agent's input is what allows it to finish. The wait below expects it to exit on
  // its own.
  run.input.reset();
  const WaitLimit limit{control.clock().now() + control.timing().exit_after_answer,
                        "Antigravity did not exit cleanly after completing the task."};
  bool exited = false;
  bool output_ended = false;
  // Each pass polls both the exit and the output, in either order, and pass.took records that
  // something was consumed. The exit must be unsignaled with status 0. Each output line must pass
  // check_trailing_line, and an output end carrying a failure fails the run.
  auto ended = control.await<Result<void>>(
      stop, [&] { return limit; },
      [&]() -> WaitPass<Result<void>> {
        WaitPass<Result<void>> pass;
        if (!exited) {
          if (auto exit = control.exit()) {
            pass.took = true;
            if (!exit->ok()) return {true, fail("Could not wait for Antigravity to finish.")};
            if (exit->value().signaled || exit->value().number != 0) {
              return {true, fail("Antigravity exited unsuccessfully after its response.")};
            }
            exited = true;
          }
        }
        if (!output_ended) {
          auto received = run.stream.poll();
          if (received.status == AgentStreamReceiver::Status::value) {
            pass.took = true;
            if (auto* line = std::get_if<StdoutLine>(&*received.value)) {
              if (auto checked = check_trailing_line(line->text, session_id); !checked)
                return {true, checked};
            } else if (auto* end = std::get_if<StdoutEnd>(&*received.value)) {
              if (end->failure) return {true, fail(*end->failure)};
              output_ended = true;
            }
          } else if (received.status != AgentStreamReceiver::Status::empty) {
            return {true, fail("Antigravity closed its protocol unexpectedly.")};
          }
        }
        // Success comes only once both the clean exit and the clean output end have been seen.
        if (exited && output_ended) pass.end = Result<void>();
        return pass;
      });
  if (!ended) return ended.failure();
  // Cleared only after a clean end, so a failure or stop above still leaves session/cancel
  // available to the caller.
  run.interrupt_message.reset();
  return answer;
}

}  // namespace tidewell::agents
