#pragma once
// Runs one agent task on a thread of its own through real channels, with the
// scripted fake agent (or a real agent) and an injected clock, and scripts
// in the Codex app-server protocol for the fake agent.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "agents/agent_task.h"
#include "kit/clock.h"
#include "support/fake_agent/fake_agent_files.h"

namespace tidewell::agents {

inline void PrintTo(const AgentOutcome& outcome, std::ostream* out) {
  *out << (outcome.success ? "answer: " : "failure: ") << outcome.text.substr(0, 300);
}

// One run started with run_agent_task, and the worker's ends of its channels.
struct StartedRun {
  kit::Receiver<AgentEvent> events;
  kit::Sender<model::ApprovalAnswer> answers;
  kit::StopSender stop;
  std::future<AgentOutcome> outcome;

  // The next event, waiting in real time (boundedly) for it.
  std::optional<AgentEvent> next_event() {
    kit::SystemClock clock;
    auto received = events.receive_until(clock, clock.now() + std::chrono::seconds(60));
    return std::move(received.value);
  }
  // Waits for the next approval event.
  std::optional<model::ApprovalRequest> next_approval() {
    while (auto event = next_event()) {
      if (auto* approval = std::get_if<ApprovalEvent>(&*event)) return approval->request;
    }
    return std::nullopt;
  }
  // Waits for the next approval event and answers it.
  std::optional<model::ApprovalRequest> answer_next_approval(bool approve) {
    auto request = next_approval();
    if (request) answers.try_send(model::ApprovalAnswer{request->id, approve});
    return request;
  }
  // Waits for the first Output event (the run's turn is then under way).
  bool wait_for_output() {
    while (auto event = next_event()) {
      if (std::holds_alternative<OutputEvent>(*event)) return true;
    }
    return false;
  }
  bool finished() { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  AgentOutcome result() {
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return outcome.get();
  }
};

// `stopped`: the stop is raised before the run starts.
inline StartedRun start_run(AgentRunRequest request, kit::Clock& clock, AgentTiming timing, bool stopped = false) {
  auto [events_out, events] = kit::make_channel<AgentEvent>(kAgentEventCapacity);
  auto [answers, answers_in] = kit::make_channel<model::ApprovalAnswer>(kApprovalAnswerCapacity);
  auto [stop, stop_in] = kit::make_stop_signal();
  if (stopped) stop.send();
  StartedRun started{std::move(events), std::move(answers), std::move(stop), {}};
  started.outcome = std::async(std::launch::async, [=, &clock, request = std::move(request), events_out = std::move(events_out),
                                                    answers_in = std::move(answers_in),
                                                    stop_in = std::move(stop_in)]() mutable {
    return run_agent_task(std::move(request), std::move(events_out), std::move(answers_in), std::move(stop_in), clock,
                          timing);
  });
  return started;
}

// Script lines of the fake agent: one it writes, and one it waits to read.
inline std::string send(const std::string& json) { return "send " + json + "\n"; }
inline std::string expect(const std::string& json) { return "expect " + json + "\n"; }

// The lines the receiver writes to Codex and the replies of a scripted Codex
// whose thread is "th" and turn "tu".
struct CodexScript {
  std::string workspace;
  std::string prompt = "do it";

  static std::string initialize() {
    return R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"tidewell","title":"Tidewell","version":"0.1.10"}}})";
  }
  // `extra`: the members between "cwd" and "sandbox", such as
  // `"ephemeral":true,"model":"m",`.
  std::string thread_start(const std::string& extra = "") const {
    return R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"on-request","cwd":")" + workspace + "\"," +
           extra + R"("sandbox":"workspace-write"}})";
  }
  std::string turn_start() const {
    return R"({"id":3,"method":"turn/start","params":{"approvalPolicy":"on-request","cwd":")" + workspace +
           R"(","input":[{"text":")" + prompt +
           R"(","type":"text"}],"sandboxPolicy":{"networkAccess":false,"type":"workspaceWrite","writableRoots":[")" +
           workspace + R"("]},"threadId":"th"}})";
  }
  // Up to the answer to turn/start: thread/start with `extra` (see
  // thread_start), answered with `thread` as its result.
  std::string handshake(const std::string& thread = R"({"thread":{"id":"th"}})", const std::string& extra = "") const {
    return until_turn_start(thread, extra) + "send {\"id\":3,\"result\":{\"turn\":{\"id\":\"tu\"}}}\n";
  }
  // The same without the answer to turn/start.
  std::string until_turn_start(const std::string& thread = R"({"thread":{"id":"th"}})",
                               const std::string& extra = "") const {
    return until_thread_start(extra) + "send {\"id\":2,\"result\":" + thread + "}\nexpect " + turn_start() + "\n";
  }
  // Up to the thread/start request, unanswered.
  std::string until_thread_start(const std::string& extra = "") const {
    return "expect " + initialize() + "\nsend {\"id\":1,\"result\":{}}\nexpect {\"method\":\"initialized\",\"params\":{}}\n" +
           "expect " + thread_start(extra) + "\n";
  }
  static std::string message(const std::string& text) {
    return R"(send {"method":"item/completed","params":{"threadId":"th","turnId":"tu","item":{"type":"agentMessage","id":"m","text":")" +
           text + "\"}}}\n";
  }
  static std::string delta(const std::string& text) {
    return R"(send {"method":"item/agentMessage/delta","params":{"threadId":"th","turnId":"tu","delta":")" + text +
           "\"}}\n";
  }
  static std::string completed(const std::string& status = "completed") {
    return R"(send {"method":"turn/completed","params":{"threadId":"th","turn":{"id":"tu","status":")" + status +
           "\"}}}\n";
  }
  static std::string interrupt() {
    return R"({"id":"tidewell-interrupt","method":"turn/interrupt","params":{"threadId":"th","turnId":"tu"}})";
  }
};

// A script line that floods the agent's output with `message`, a JSON object
// text, made about 100 KB long by a member "pad" added in front.
inline std::string flood(const std::string& message) {
  return "flood {\"pad\":\"" + std::string(100 * 1024, 'a') + "\"," + message.substr(1) + "\n";
}

// A workspace with the fake agent's script, and requests that run it.
class FakeAgentRun : public ::testing::Test {
 protected:
  AgentRunRequest request(const std::string& script) {
    testing::write_whole_file(workspace / "fake-agent.script", script);
    AgentRunRequest r;
    r.executable = TIDEWELL_FAKE_AGENT;
    r.workspace = workspace.path();
    r.prompt = "do it";
    r.session_name = "Tidewell · do it";
    r.save_agent_history = true;
    r.kind = model::AgentKind::codex;
    return r;
  }
  CodexScript codex() const { return CodexScript{workspace.path().string()}; }

  // Waits until the agent's "flood" is being taken in by the run.
  bool flooding() const {
    return testing::eventually([&] { return std::filesystem::exists(workspace / "flooding"); },
                               std::chrono::seconds(60));
  }
  // The outcome of a run whose agent floods: it must come while the flood
  // goes on. When it has not come within a bound generous for a slow
  // machine, the test fails and the flood is ended, so the run can finish.
  AgentOutcome result_during_flood(StartedRun& run) const {
    bool came = run.outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(came) << "the run waited for the end of the agent's output";
    if (!came) testing::write_whole_file(workspace / "flood-end", "");
    return run.result();
  }

  testing::TempFolder workspace;
  kit::ManualClock manual;
  kit::SystemClock system;
};

}  // namespace tidewell::agents
