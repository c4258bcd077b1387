/*
 * Runs one agent task from request to outcome. The request is first refused for cancellation, a
 * blank prompt, an unsupported history setting, a bad workspace or a script launcher. Then the
 * agent is spawned, and drive_agent_run carries the protocol under a RunControl that also watches
 * approval answers. Success keeps the agent's answer, while every other end interrupts and kills
 * the agent and becomes a clipped failure text. The run and all its channels are released before
 * the outcome is returned.
 */
#include "agents/agent_task.h"

#include <optional>
#include <utility>

#include "agents/agent_events.h"
#include "agents/agent_run.h"
#include "agents/run_completion.h"
#include "agents/run_control.h"
#include "model/white_space.h"
#include "platform/file_system.h"

namespace tidewell::agents {

namespace {

bool is_blank(std::string_view text) {
  auto trimmed = model::trim_white_space(text);
  // Text for which trimming gives no value does not count as blank.
  return trimmed && trimmed->empty();
}

bool is_existing_absolute_folder(const std::filesystem::path& folder) {
  const std::string& text = folder.native();
  // Only a path whose native text starts with '/' counts as absolute.
  return !text.empty() && text.front() == '/' &&
         platform::followed_entry_kind(text) == platform::EntryKind::folder;
}

// A launcher script in place of the agent's own program: a file name whose
// extension (after its last dot, unless that dot starts the name) is "cmd"
// or "bat" in any letter case.
bool is_script_launcher(const std::filesystem::path& executable) {
  std::string name = executable.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    // Lowercases ASCII letters only, so "RUN.BAT" matches while other bytes are compared as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "cmd" || extension == "bat";
}

std::optional<std::string> refusal(const AgentRunRequest& request, const kit::StopReceiver& stop_signal) {
  // The checks run in this order, so a cancelled request reports "Cancelled" even when it is also
  // invalid.
  if (stop_signal.stopped()) return "Cancelled";
  if (is_blank(request.prompt)) return "The prompt is empty";
  if (request.kind == model::AgentKind::antigravity && !request.save_agent_history) {
    return "Antigravity does not support temporary task history in this receiver.";
  }
  if (!is_existing_absolute_folder(request.workspace)) return "Choose an existing absolute workspace folder";
  if (is_script_launcher(request.executable)) return "Choose the native agent executable, not a .cmd or .bat launcher";
  return std::nullopt;
}

// Gives the agent a last chance to end its turn, then ends its processes.
void stop_agent(AgentRun& run, const RunControl& control) {
  kit::Clock& clock = control.clock();
  // The exchange clears the interrupt message, so the interrupt is sent at most once per run.
  if (std::optional<nlohmann::json> interrupt = std::exchange(run.interrupt_message, std::nullopt)) {
    // The run's own stop is raised already; the interrupt has a limit of its own.
    (void)interrupt_agent_turn(run, *interrupt, control, clock.now() + control.timing().interrupt);
  }
  run.child->kill_tree();
  // The reap wait takes a stop token that is never raised, so the run's raised stop cannot cut it
  // short; its result is ignored.
  const WaitLimit reap{clock.now() + control.timing().reap_after_kill, "The agent was not reaped"};
  (void)control.await<Result<void>>(
      std::stop_token(), [&] { return reap; },
      [&]() -> WaitPass<Result<void>> {
        if (control.exit()) return {true, Result<void>()};
        return {};
      });
}

}  // namespace

AgentOutcome run_agent_task(AgentRunRequest request, kit::Sender<AgentEvent> events,
                            kit::Receiver<model::ApprovalAnswer> approvals, kit::StopReceiver stop_signal,
                            kit::Clock& clock, const AgentTiming& timing) {
  if (auto refused = refusal(request, stop_signal)) return AgentOutcome::failure(std::move(*refused));
  auto started = spawn_agent(request);
  if (!started) return AgentOutcome::failure(started.error());
  AgentRun run = std::move(started).value();

  AgentOutcome outcome;
  {
    // The control lives in its own block, so it is gone before release_agent_run runs.
    RunControl control(clock, timing, run);
    // The approval channel is tied to the control's wakeup, so a waiting drive also notices new
    // answers.
    approvals.watch(control.wakeup());
    DriveEnd end = drive_agent_run(request, run, events, approvals, stop_signal, control);
    if (end.kind == DriveEnd::Kind::succeeded) {
      outcome = AgentOutcome::answer(std::move(end.text));
    } else {
      stop_agent(run, control);
      // Stopped and listener-closed ends get fixed texts, while any other failure keeps the
      // driver's text.
      std::string text = end.kind == DriveEnd::Kind::stopped           ? std::string("Cancelled")
                         : end.kind == DriveEnd::Kind::listener_closed ? std::string(kListenerClosed)
                                                                       : std::move(end.text);
      outcome = AgentOutcome::failure(clip_agent_text(text));
    }
  }
  release_agent_run(run);
  // The worker-facing channels are reset only after the agent's tree has been released.
  stop_signal.reset();
  approvals.reset();
  events.reset();
  return outcome;
}

}  // namespace tidewell::agents
