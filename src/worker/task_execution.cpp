/*
 * Takes one claimed task from the claim reply until its result goes to delivery. execute saves a
 * receipt for the task first, then runs the preflight checks under the lock. A refusal becomes a
 * failed or cancelled report; a passing request goes to run, which publishes the task view and the
 * answer and stop senders. run then starts the agent on a RunThread and loops over its events and
 * monitor passes until the agent ends. finish turns the outcome into a report, and every lock
 * taken after a wait first checks same_connection against the identity fixed at the start.
 */
#include "worker/task_execution.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/thread_start.h"
#include "model/display_text.h"
#include "model/paths.h"
#include "model/white_space.h"
#include "platform/file_system.h"
#include "worker/agent_availability.h"
#include "worker/result_delivery.h"
#include "worker/task_monitor.h"

namespace tidewell::worker {
namespace {

constexpr const char* kMissingClaim = "Task is missing its claim receipt. Nothing was executed; receiving is paused.";
constexpr const char* kPairingChanged = "Receiver pairing changed before execution. Nothing was executed.";
constexpr const char* kWorkerStopped = "The local agent worker stopped unexpectedly";
constexpr const char* kStoppedAfterAnswer = "Task was stopped. Review any work already performed.";

// A prompt that does not trim, or trims to nothing, counts as blank, so one made only of white
// space is refused.
bool is_blank(std::string_view text) {
  auto trimmed = model::trim_white_space(text);
  return !trimmed || trimmed->empty();
}

// The thread an agent run goes on, made as the task arrives so that its
// making overlaps the receipt's save: a thread that has waited is woken
// sooner than a new one is first run. It runs the work handed to it, or
// ends unused.
class RunThread {
 public:
  // When start_thread gives no thread, thread_ stays empty and run makes a thread on the spot
  // instead.
  RunThread() : thread_(kit::start_thread([this] { serve(); })) {}
  // Setting closed_ wakes a serve that was never handed work, so it returns; the jthread member
  // then joins it while it is destroyed.
  ~RunThread() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      closed_ = true;
    }
    handed_.notify_one();
  }
  RunThread(const RunThread&) = delete;
  RunThread& operator=(const RunThread&) = delete;

  // Runs `work` on the thread (on a new one when none could be made
  // earlier); `join` waits for it.
  template <typename Work>
  void run(Work work) {
    // std::function needs a copyable callable, and the work captures move-only channel ends, so it
    // is moved into a shared_ptr and the pointer is copied instead.
    auto shared_work = std::make_shared<Work>(std::move(work));
    std::function<void()> call = [shared_work] { (*shared_work)(); };
    if (!thread_) {
      thread_.emplace(std::move(call));
      return;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // serve takes a single piece of work and then returns, so each RunThread runs at most one
      // handed work.
      work_ = std::move(call);
    }
    handed_.notify_one();
  }

  // The joinable check makes the second call a no-op, so the explicit join in run and the one in
  // JoinOnLeave together join once.
  void join() {
    if (thread_ && thread_->joinable()) thread_->join();
  }

 private:
  void serve() {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers work handed before the wait began and spurious wakeups alike.
      handed_.wait(lock, [this] { return work_ != nullptr || closed_; });
      work = std::move(work_);
    }
    // The work runs outside the lock, so run and the destructor never wait on it; after a close
    // with no work, work is empty and the thread just ends.
    if (work) work();
  }

  std::mutex mutex_;
  std::condition_variable handed_;
  std::function<void()> work_;
  bool closed_ = false;
  // Being last, it is also destroyed first, so its join completes before the mutex and condition
  // variable go away.
  std::optional<std::jthread> thread_;  // last: made once the rest is
};

// What the agent run hands back: its outcome once it has ended.
struct RunResult {
  // Atomic because the run thread sets it while the loop thread reads it; outcome itself is read
  // only after the join.
  std::atomic<bool> finished{false};
  agents::AgentOutcome outcome;
};

// Keeps one task's state across execute, run, loop and finish; the referenced client, context and
// identity must outlive the call that runs it.
class TaskRun {
 public:
  TaskRun(model::Task task, Shared& shared, const WorkerContext& context, const api::ApiClient& client,
          const model::ConnectionIdentity& identity)
      : task_(std::move(task)), shared_(shared), context_(context), client_(client), identity_(identity) {}

  void execute(std::stop_token stop) {
    // Without a claim token the task could never be reported, so it is refused before anything is
    // saved.
    if (!task_.claim_token) return refuse_without_receipt();
    claim_token_ = *task_.claim_token;
    // Declared before the lock, so on every early return below its destructor closes the unused
    // thread.
    RunThread run_thread;

    std::variant<agents::AgentRunRequest, std::string> checked;
    {
      std::unique_lock<std::mutex> lock(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!model::same_connection(identity_, state.persisted)) {
        state.busy = false;
        lock.unlock();
        // Told once, straight away: nothing is kept for a pairing that is gone.
        (void)post_task_report(client_, task_.id, model::Report{claim_token_, "failed", "", kPairingChanged}, stop);
        return;
      }
      // An update or project scan begun since the claim gives the task up before any receipt is
      // saved, and nothing is reported.
      if (state.update_installing || state.view.scanning_projects) {
        state.busy = false;
        return;
      }
      // A copy, so later edits to the live settings change neither the checks nor the folder the
      // run shows.
      settings_ = state.persisted.config;
      model::Persisted changed = state.persisted;
      // The receipt is saved before any check or run, so a restart finds it and reports the task
      // as interrupted instead of running it again. The previous agent session is dropped in the
      // same save.
      changed.receipt = model::Receipt{task_.id, claim_token_};
      changed.last_agent_session.reset();
      // A failed save leaves the live state unchanged: no receipt exists, and the task is not run.
      if (auto saved = persist_state(shared_, std::move(changed)); !saved) {
        state.busy = false;
        state.view.error = saved.error();
        return;
      }
      state.unsaved_report.reset();  // it belonged to a task whose receipt is gone
      checked = preflight_task(state, settings_, task_);
    }
    if (auto* refusal = std::get_if<std::string>(&checked)) {
      // A task the service already asked to cancel is reported as cancelled; every other refusal
      // is reported as failed.
      model::Report report{claim_token_, task_.cancel_requested ? "cancelled" : "failed", "", *refusal};
      return deliver_task_result(shared_, client_, identity_, task_.id, std::move(report), std::nullopt, stop);
    }
    run(std::get<agents::AgentRunRequest>(std::move(checked)), run_thread, stop);
  }

 private:
  void refuse_without_receipt() {
    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    state.busy = false;
    // After a pairing change nothing is paused, because the state now belongs to the new pairing.
    if (!model::same_connection(identity_, state.persisted)) return;
    // Set in the live state even when it cannot be saved: nothing more is
    // taken on until the person looks.
    state.persisted.config.paused = true;
    state.force_heartbeat = true;
    state.view.error = kMissingClaim;
    (void)shared_.saver(shared_.settings_file, state.persisted);
  }

  // Makes the event, answer and stop channels. The answer and stop senders go into the shared
  // state for the window's commands, and the run thread gets the receivers.
  void run(agents::AgentRunRequest request, RunThread& runner, std::stop_token stop) {
    auto [events_out, events] = kit::make_channel<agents::AgentEvent>(agents::kAgentEventCapacity);
    auto [answers_out, answers] = kit::make_channel<model::ApprovalAnswer>(agents::kApprovalAnswerCapacity);
    auto [stop_out, stop_in] = kit::make_stop_signal();
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!model::same_connection(identity_, state.persisted) || state.update_installing ||
          state.view.scanning_projects) {
        // The receipt stays: the loop reports the task as interrupted.
        state.busy = false;
        return;
      }
      const model::Workspace* folder = model::find_named(settings_.workspaces, task_.workspace_id);
      state.view.active = model::TaskView{task_.id,
                                          request.session_name,
                                          task_.agent,
                                          folder ? folder->label : std::string(),
                                          model::running_status(),
                                          "",
                                          task_.save_agent_history,
                                          model::contains_name(task_.agent, settings_.auto_approve_agents),
                                          0,
                                          std::nullopt};
      // Approvals left over from an earlier task are dropped, so none is ever shown for this one.
      state.approval_queue.clear();
      state.approval_answer_sender = answers_out;
      state.stop_sender = stop_out;
      // On this path busy is cleared only here, once the task view and senders are in place.
      state.busy = false;
    }
    answers_out.reset();
    // Shutting the worker down stops the task as the person would.
    std::stop_callback on_shutdown(stop, [stop_out] { kit::StopSender(stop_out).send(); });

    // Only a Claude run that keeps its history gets a session recorded, so only then is the
    // request kept for finish.
    const bool keeps_claude_session = request.kind == model::AgentKind::claude && request.save_agent_history;
    // Copied before the request is moved into the run thread's work.
    const agents::AgentRunRequest started = request;
    RunResult result;
    runner.run([&, request = std::move(request), events_out = std::move(events_out),
                answers = std::move(answers), stop_in = std::move(stop_in)]() mutable {
      // own is a second sender kept in this thread after events_out goes to the agent runner. It
      // keeps the channel open until finished is set, so the loop sees finished and drains instead
      // of seeing the channel closed first.
      kit::Sender<agents::AgentEvent> own = events_out;
      try {
        result.outcome = context_.runner.run(std::move(request), std::move(events_out), std::move(answers),
                                             std::move(stop_in));
      } catch (...) {
        result.outcome = agents::AgentOutcome::failure(kWorkerStopped);
      }
      result.finished = true;
      own.reset();  // the channel closes once the run holds no sender either
    });
    // The work holds references to this frame: however it is left, the
    // run has ended first.
    struct JoinOnLeave {
      RunThread& thread;
      ~JoinOnLeave() { thread.join(); }
    } join_on_leave{runner};

    // The heartbeat stamp starts at now, so the monitor's first heartbeat waits a whole interval
    // unless one is forced.
    RunMonitor monitor{client_,  identity_, task_.id, claim_token_, stop_out, stop,
                       "running", false,     context_.clock.now()};
    loop(events, monitor, result);
    // Joined here so that outcome is read only after the thread has written it; the JoinOnLeave
    // call later does nothing.
    runner.join();

    // A stop from the window, from shutdown through on_shutdown, or from the monitor all count as
    // stopped.
    const bool stopped = stop_out.stopped() || monitor.stop_requested;
    finish(result.outcome, stopped, keeps_claude_session ? std::optional(started) : std::nullopt, stop);
  }

  // Applies the run's events and runs a monitor pass on every tick until
  // the run has ended.
  void loop(kit::Receiver<agents::AgentEvent>& events, RunMonitor& monitor, RunResult& result) {
    kit::Clock& clock = context_.clock;
    // next_tick starts at now, so a monitor pass runs before the first wait for events.
    kit::Clock::Instant next_tick = clock.now();
    for (;;) {
      if (result.finished) return drain(events);
      if (clock.now() >= next_tick) {
        // The pass may wait on service requests; meanwhile events queue in the channel up to its
        // capacity.
        monitor_task(monitor, shared_, clock, context_.timing.heartbeat_interval);
        // The tick moves in fixed steps from its start. After a slow pass it can already be due,
        // and then the next iteration runs another pass at once.
        next_tick += context_.timing.monitor_tick;
      }
      auto received = events.receive_until(clock, next_tick);
      using Status = kit::Receiver<agents::AgentEvent>::Status;
      // Closed means no sender is left and nothing is queued, so there is nothing to drain.
      if (received.status == Status::closed) return;
      if (received.status != Status::value) continue;
      // An event taken after the run ended only yields its session id; it is no longer applied to
      // the view.
      if (result.finished) {
        take_session(*received.value);
        return drain(events);
      }
      apply(std::move(*received.value));
    }
  }

  // What is still queued behind the run's end: only the session id counts.
  void drain(kit::Receiver<agents::AgentEvent>& events) {
    while (auto rest = events.try_receive()) take_session(*rest);
  }

  void take_session(const agents::AgentEvent& event) {
    if (auto* session = std::get_if<agents::SessionEvent>(&event)) session_id_ = session->id;
  }

  void apply(agents::AgentEvent event) {
    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    auto& active = state.view.active;
    // Events for a task no longer shown, during an update, or after a pairing change are dropped,
    // session ids included.
    if (!model::same_connection(identity_, state.persisted) || state.update_installing || !active ||
        active->id != task_.id) {
      return;
    }
    if (auto* session = std::get_if<agents::SessionEvent>(&event)) {
      session_id_ = session->id;
    } else if (auto* output = std::get_if<agents::OutputEvent>(&event)) {
      // Output accumulates in the view and is clipped as a whole on each append.
      active->output = model::clip_task_text(active->output + output->text);
    } else if (auto* approval = std::get_if<agents::ApprovalEvent>(&event)) {
      auto_approve_request(state, identity_, task_.id, std::move(approval->request));
    } else if (auto* status = std::get_if<agents::StatusEvent>(&event)) {
      // Status text from the agent is shown as the connection line.
      state.view.connection = model::clip_task_text(status->text);
    }
  }

  void finish(const agents::AgentOutcome& outcome, bool stopped, std::optional<agents::AgentRunRequest> claude_run,
              std::stop_token stop) {
    model::Report report{claim_token_, "", "", std::nullopt};
    std::optional<model::SavedAgentSession> session;
    if (outcome.success) {
      report.output = model::clip_task_text(outcome.text);
      // A run that succeeded after a stop is reported as cancelled, with its output kept for
      // review.
      if (stopped) {
        report.status = "cancelled";
        report.error = kStoppedAfterAnswer;
      } else {
        report.status = "completed";
        // A session is saved only for a completed Claude run that kept its history and sent a
        // session id.
        if (claude_run && session_id_) {
          session = model::SavedAgentSession{task_.id, model::task_display_title(task_), *session_id_,
                                             claude_run->executable, claude_run->workspace};
        }
      }
    } else {
      report.status = stopped ? "cancelled" : "failed";
      // A failed outcome carries only its error text, so the output streamed into the view is
      // reported instead.
      report.output = live_output();
      report.error = model::clip_task_text(outcome.text);
    }
    deliver_task_result(shared_, client_, identity_, task_.id, std::move(report), std::move(session), stop);
  }

  // Empty once the view no longer shows a task.
  std::string live_output() {
    std::lock_guard<std::mutex> guard(shared_.mutex);
    const auto& active = shared_.state.view.active;
    return active ? active->output : std::string();
  }

  model::Task task_;
  Shared& shared_;
  const WorkerContext& context_;
  const api::ApiClient& client_;
  const model::ConnectionIdentity& identity_;
  std::string claim_token_;
  model::Config settings_;
  std::optional<std::string> session_id_;
};

}  // namespace

// The checks run in this order and the first one to fail decides the sentence.
std::variant<agents::AgentRunRequest, std::string> preflight_task(const ReceiverState& state,
                                                                  const model::Config& settings,
                                                                  const model::Task& task) {
  if (settings.paused) return std::string("The receiver was paused before this task started.");
  // Only a task the service still marks running, with no cancel requested, is run.
  if (task.status != "running" || task.cancel_requested) {
    return std::string("This task was cancelled or already finished. It was not executed again.");
  }
  const model::Workspace* folder = model::find_named(settings.workspaces, task.workspace_id);
  if (folder == nullptr) return std::string("This project folder is no longer shared by this computer.");
  // The folder path is resolved again and compared with the stored one, so a path that now
  // resolves elsewhere is refused.
  auto canonical = platform::canonical_path(folder->path.native());
  if (!canonical) return std::string("This project folder is unavailable.");
  if (!model::same_path(*canonical, folder->path)) {
    return std::string("The project folder changed since it was approved. Select it again on this computer.");
  }
  auto executable = usable_agent_path(state, task.agent);
  if (!executable) return std::string("The selected agent executable is unavailable on this computer.");
  auto kind = model::agent_kind_from_name(task.agent);
  if (!kind) return std::string("Unsupported agent.");
  // Antigravity runs only with history kept; a temporary-history request is refused here.
  if (*kind == model::AgentKind::antigravity && !task.save_agent_history) {
    return std::string("Antigravity does not support temporary task history in this receiver.");
  }
  if (is_blank(task.prompt) || task.prompt.size() > model::kPromptMaxBytes) {
    return std::string("Task prompt is empty or exceeds 32 KiB.");
  }
  agents::AgentRunRequest request;
  request.executable = *executable;
  request.workspace = folder->path;
  request.prompt = task.prompt;
  request.session_name = model::task_display_title(task);
  // Only a codex run takes the configured model.
  if (*kind == model::AgentKind::codex) request.codex_model = settings.codex_model;
  request.save_agent_history = task.save_agent_history;
  request.kind = *kind;
  return request;
}

// The TaskRun is a temporary, so it lives exactly as long as this call.
void execute_task(model::Task task, Shared& shared, const WorkerContext& context, const api::ApiClient& client,
                  const model::ConnectionIdentity& identity, std::stop_token stop) {
  TaskRun(std::move(task), shared, context, client, identity).execute(stop);
}

}  // namespace tidewell::worker
