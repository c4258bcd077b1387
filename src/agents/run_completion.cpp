#include "agents/run_completion.h"

#include <atomic>
#include <thread>
#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_stream.h"
#include "agents/codex_driver.h"
#include "model/white_space.h"

namespace tidewell::agents {

namespace {

constexpr const char* kNoExit = "Agent did not exit after completing its response";

std::string exited_text(platform::ExitStatus status, const std::string& stderr_text) {
  std::string_view trimmed = model::trim_white_space(stderr_text).value_or(stderr_text);
  return "Agent exited with " + platform::exit_status_text(status) + ": " + std::string(trimmed);
}

// Takes in what the stream holds without waiting: standard error is kept,
// everything else dropped. True once the stream has closed.
bool take_queued(AgentRun& run) {
  for (std::size_t taken = 0; taken < kAgentStreamCapacity; ++taken) {
    auto received = run.stream.poll();
    if (received.status == AgentStreamReceiver::Status::empty) return false;
    if (received.status != AgentStreamReceiver::Status::value) return true;
    if (auto* chunk = std::get_if<StderrChunk>(&*received.value)) add_agent_stderr(run.stderr_text, chunk->text);
  }
  return false;
}

// The answer after a clean exit; else the exit failure with the standard
// error the agent wrote before it ended (its readers may still be passing it
// on: they get until `deadline` to finish).
Result<std::string> answer_or_exit_failure(platform::ExitStatus status, std::string answer, AgentRun& run,
                                           const RunControl& control, kit::Clock::Instant deadline,
                                           const std::stop_token& stop) {
  if (!status.signaled && status.number == 0) return answer;
  for (;;) {
    auto mark = control.mark();
    if (take_queued(run) || stop.stop_requested() || control.clock().now() >= deadline) break;
    control.wait(mark, deadline, stop);
  }
  return fail(exited_text(status, run.stderr_text));
}

bool text_member_is(const nlohmann::json& message, const char* member, std::string_view text) {
  if (!message.is_object()) return false;
  auto found = message.find(member);
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

// The message an interrupted agent sends at the end of its turn: Codex's
// turn completion, Claude Code's result, or Antigravity's cancelled answer
// to its prompt request.
bool is_turn_end(const nlohmann::json& message) {
  if (text_member_is(message, "method", "turn/completed")) return true;
  if (text_member_is(message, "type", "result")) return true;
  if (!text_member_is(message, "id", "tidewell-acp-prompt")) return false;
  auto result = message.find("result");
  return result != message.end() && text_member_is(*result, "stopReason", "cancelled");
}

Result<std::string> run_driver(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
                               kit::Receiver<model::ApprovalAnswer>& approvals, const RunControl& control,
                               const std::stop_token& stop) {
  switch (request.kind) {
    case model::AgentKind::codex:
      return run_codex_app_server(request, run, events, approvals, control, stop);
    default:
      return fail("Unsupported agent.");
  }
}

}  // namespace

DriveEnd drive_agent_run(const AgentRunRequest& request, AgentRun& run, kit::Sender<AgentEvent>& events,
                         kit::Receiver<model::ApprovalAnswer>& approvals, const kit::StopReceiver& stop_signal,
                         const RunControl& control) {
  using Kind = DriveEnd::Kind;
  std::stop_source run_stop;
  std::atomic<Kind> cause{Kind::succeeded};  // succeeded: nothing raised the stop
  auto raise = [&](Kind why) {
    Kind none = Kind::succeeded;
    cause.compare_exchange_strong(none, why);
    run_stop.request_stop();
  };
  std::stop_callback on_stop(stop_signal.token(), [&] { raise(Kind::stopped); });
  std::jthread listener([&](std::stop_token cancelled) {
    if (events.wait_closed(cancelled)) raise(Kind::listener_closed);
  });

  std::stop_token stop = run_stop.get_token();
  Result<std::string> driven = run_driver(request, run, events, approvals, control, stop);
  if (driven.ok()) driven = await_agent_exit(run, std::move(driven).value(), control, stop);
  listener.request_stop();
  listener.join();

  if (driven.ok()) return {Kind::succeeded, std::move(driven).value()};
  Kind why = cause.load();
  if (why != Kind::succeeded) return {why, ""};
  return {Kind::failed, driven.error()};
}

Result<std::string> await_agent_exit(AgentRun& run, std::string answer, const RunControl& control,
                                     const std::stop_token& stop) {
  kit::Clock& clock = control.clock();
  run.input.reset();
  const kit::Clock::Instant deadline = clock.now() + control.timing().exit_after_answer;
  for (;;) {
    auto mark = control.mark();
    if (take_queued(run)) break;
    if (auto exit = control.exit()) {
      if (!exit->ok()) return fail("Could not wait for the agent: " + exit->error());
      return answer_or_exit_failure(exit->value(), std::move(answer), run, control, deadline, stop);
    }
    if (stop.stop_requested()) return fail(std::string(kAgentWaitStopped));
    if (clock.now() >= deadline) return fail(kNoExit);
    control.wait(mark, deadline, stop);
  }

  // The output has closed; the process gets a new limit of its own.
  const kit::Clock::Instant closed_deadline = clock.now() + control.timing().exit_after_output;
  for (;;) {
    auto mark = control.mark();
    if (auto exit = control.exit()) {
      if (!exit->ok()) return exit->failure();
      return answer_or_exit_failure(exit->value(), std::move(answer), run, control, closed_deadline, stop);
    }
    if (stop.stop_requested()) return fail(std::string(kAgentWaitStopped));
    if (clock.now() >= closed_deadline) return fail(kNoExit);
    control.wait(mark, closed_deadline, stop);
  }
}

Result<void> interrupt_agent_turn(AgentRun& run, const nlohmann::json& interrupt, const std::stop_token& stop) {
  std::vector<nlohmann::json> pending = std::exchange(run.pending_permission_ids, {});
  for (auto& id : pending) {
    nlohmann::json cancelled = {
        {"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}};
    if (auto written = write_agent_message(run, cancelled, stop); !written) return written;
  }
  if (auto written = write_agent_message(run, interrupt, stop); !written) return written;
  for (;;) {
    auto message = read_agent_message(run, stop);
    if (!message) return message.failure();
    if (is_turn_end(*message)) return {};
  }
}

}  // namespace tidewell::agents
