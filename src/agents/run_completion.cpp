#include "agents/run_completion.h"

#include <atomic>
#include <thread>
#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_stream.h"
#include "agents/antigravity_driver.h"
#include "agents/claude_driver.h"
#include "agents/codex_driver.h"
#include "kit/deadline_stop.h"
#include "model/white_space.h"

namespace tidewell::agents {

namespace {

constexpr const char* kNoExit = "Agent did not exit after completing its response";

std::string exited_text(platform::ExitStatus status, const std::string& stderr_text) {
  std::string_view trimmed = model::trim_white_space(stderr_text).value_or(stderr_text);
  return "Agent exited with " + platform::exit_status_text(status) + ": " + std::string(trimmed);
}

// What one look at the stream took in.
struct Queued {
  bool took = false;    // some item was there
  bool closed = false;  // the stream has closed
};

// Takes in what the stream holds, a bounded part of it, without waiting:
// standard error is kept, everything else dropped.
Queued take_queued(AgentRun& run) {
  Queued queued;
  for (std::size_t taken = 0; taken < kAgentStreamCapacity; ++taken) {
    auto received = run.stream.poll();
    if (received.status == AgentStreamReceiver::Status::empty) return queued;
    queued.took = true;
    if (received.status != AgentStreamReceiver::Status::value) {
      queued.closed = true;
      return queued;
    }
    if (auto* chunk = std::get_if<StderrChunk>(&*received.value)) add_agent_stderr(run.stderr_text, chunk->text);
  }
  return queued;
}

// The answer after a clean exit; else the exit failure with the standard
// error the agent wrote before it ended (its readers may still be passing it
// on: they get until `deadline` to finish).
Result<std::string> answer_or_exit_failure(platform::ExitStatus status, std::string answer, AgentRun& run,
                                           const RunControl& control, kit::Clock::Instant deadline,
                                           const std::stop_token& stop) {
  if (!status.signaled && status.number == 0) return answer;
  // However this wait ends, the failure is the exit with what was collected.
  (void)control.await<Result<void>>(
      stop,
      [&] {
        return WaitLimit{deadline, kNoExit};
      },
      [&]() -> WaitPass<Result<void>> {
        Queued queued = take_queued(run);
        if (queued.closed) return {true, Result<void>()};
        return {queued.took, std::nullopt};
      });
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
    case model::AgentKind::claude:
      return run_claude_stream_json(request, run, events, approvals, control, stop);
    case model::AgentKind::antigravity:
      return run_antigravity_acp(request, run, events, approvals, control, stop);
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
  if (driven.ok()) {
    driven = request.kind == model::AgentKind::antigravity
                 ? await_antigravity_exit(run, std::move(driven).value(), control, stop)
                 : await_agent_exit(run, std::move(driven).value(), control, stop);
  }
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
  const WaitLimit answer_limit{clock.now() + control.timing().exit_after_answer, kNoExit};
  // The process's end, or nothing once the output has closed first.
  using Ended = std::optional<platform::ExitStatus>;
  Result<Ended> ended = control.await<Result<Ended>>(
      stop, [&] { return answer_limit; },
      [&]() -> WaitPass<Result<Ended>> {
        Queued queued = take_queued(run);
        if (queued.closed) return {true, Ended()};
        if (auto exit = control.exit()) {
          if (!exit->ok()) return {true, fail("Could not wait for the agent: " + exit->error())};
          return {true, Ended(exit->value())};
        }
        return {queued.took, std::nullopt};
      });
  if (!ended) return ended.failure();
  if (*ended) return answer_or_exit_failure(**ended, std::move(answer), run, control, answer_limit.at, stop);

  // The output has closed; the process gets a new limit of its own.
  const WaitLimit closed_limit{clock.now() + control.timing().exit_after_output, kNoExit};
  Result<platform::ExitStatus> exit = control.await<Result<platform::ExitStatus>>(
      stop, [&] { return closed_limit; },
      [&]() -> WaitPass<Result<platform::ExitStatus>> {
        if (auto exit = control.exit()) return {true, std::move(*exit)};
        return {};
      });
  if (!exit) return exit.failure();
  return answer_or_exit_failure(*exit, std::move(answer), run, control, closed_limit.at, stop);
}

Result<void> interrupt_agent_turn(AgentRun& run, const nlohmann::json& interrupt, const RunControl& control,
                                  kit::Clock::Instant deadline) {
  // One stop bounds the writes (on a full pipe) and the reads.
  kit::DeadlineStop limit(control.clock(), deadline);
  const std::stop_token& stop = limit.token();
  std::vector<nlohmann::json> pending = std::exchange(run.pending_permission_ids, {});
  for (auto& id : pending) {
    nlohmann::json cancelled = {
        {"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}};
    if (auto written = write_agent_message(run, cancelled, stop); !written) return written;
  }
  if (auto written = write_agent_message(run, interrupt, stop); !written) return written;
  return control.await<Result<void>>(
      stop, [] { return WaitLimit{}; },
      [&]() -> WaitPass<Result<void>> {
        auto received = run.stream.poll();
        if (received.status == AgentStreamReceiver::Status::empty) return {};
        auto message = agent_message_from(run, std::move(received.value));
        if (!message) return {true, std::nullopt};
        if (!message->ok()) return {true, message->failure()};
        if (is_turn_end(message->value())) return {true, Result<void>()};
        return {true, std::nullopt};
      });
}

}  // namespace tidewell::agents
