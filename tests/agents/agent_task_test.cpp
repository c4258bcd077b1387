/*
 * Drives run_agent_task through the FakeAgentRun harness, whose scripted agents answer, hang,
 * flood or exit on cue, and checks the AgentOutcome that each run ends with. Most tests pass the
 * manual clock, so limits fire only when a test advances it. A test waits until the run blocks on
 * a deadline, moves the clock to one millisecond short, confirms the run is still going, and then
 * moves the last millisecond. Stops, a closed listener and a full event channel are checked to end
 * the run too, and most tests also check that no child process is left behind.
 */
#include "agents/agent_task.h"

#include <gtest/gtest.h>

#include "agents/agent_stream.h"
#include "agents/run_completion.h"
#include "agents/run_control.h"
#include "run_harness.h"

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;

// The failure a run reports when its agent answered but stayed alive past the exit limit; the
// limit and flood tests share it.
constexpr const char* kNoExit = "Agent did not exit after completing its response";

class AgentTaskTest : public FakeAgentRun {
 protected:
  // A Codex run that answers "the answer" and then follows `after`.
  AgentRunRequest answering(const std::string& after) {
    // The script completes the turn before `after` runs, so `after` only shapes what happens once
    // the answer is in.
    return request(codex().handshake() + CodexScript::message("the answer") + CodexScript::completed() + after);
  }
};

// Each case changes one otherwise healthy request so that a check rejects it. The request's script
// would create `started` if the agent were ever launched, so its absence at the end shows that no
// case ran the script.
TEST_F(AgentTaskTest, RefusesBeforeStartingAnything) {
  std::filesystem::create_directories(workspace / "folder");
  testing::write_whole_file(workspace / "file", "");
  std::filesystem::create_directory_symlink(workspace / "folder", workspace / "link");
  const std::string folder_text = "Choose an existing absolute workspace folder";
  const std::string launcher_text = "Choose the native agent executable, not a .cmd or .bat launcher";
  // Cases that pass every check reach the launch itself, which fails because the chosen executable
  // does not exist in the workspace.
  const std::string not_started = "Could not start the agent: No such file or directory";
  struct Case {
    std::string name;
    std::function<void(AgentRunRequest&)> change;
    // Whether the stop signal is already raised when the run begins.
    bool stopped;
    std::string outcome;
  };
  // Launcher suffixes match without regard to case. `.cmd` alone is a dot file whose
  // std::filesystem extension is empty, and agent.cmd.exe ends in .exe, so both of them reach the
  // launch.
  std::vector<Case> cases = {
      {"stop already raised", [](auto&) {}, true, "Cancelled"},
      {"stop wins over every other check", [](auto& r) { r.prompt = " "; r.workspace = "rel"; }, true, "Cancelled"},
      {"spaces, tabs and line breaks", [](auto& r) { r.prompt = " \t\r\n "; }, false, "The prompt is empty"},
      {"ideographic space", [](auto& r) { r.prompt = "\xE3\x80\x80\xC2\x85"; }, false, "The prompt is empty"},
      {"Antigravity without history, before the folder check",
       [](auto& r) {
         // The relative workspace would fail the folder check, so this outcome shows that the
         // history check runs first.
         r.kind = model::AgentKind::antigravity;
         r.save_agent_history = false;
         r.workspace = "relative";
       },
       false, "Antigravity does not support temporary task history in this receiver."},
      {"relative folder", [](auto& r) { r.workspace = "folder"; }, false, folder_text},
      {"empty folder", [](auto& r) { r.workspace = ""; }, false, folder_text},
      {"missing folder", [&](auto& r) { r.workspace = workspace / "missing"; }, false, folder_text},
      {"a file", [&](auto& r) { r.workspace = workspace / "file"; }, false, folder_text},
      {"AGENT.CMD", [&](auto& r) { r.executable = workspace / "AGENT.CMD"; }, false, launcher_text},
      {"agent.Bat", [&](auto& r) { r.executable = workspace / "agent.Bat"; }, false, launcher_text},
      {"agent.cmd.exe passes", [&](auto& r) { r.executable = workspace / "agent.cmd.exe"; }, false, not_started},
      {"no dot passes", [&](auto& r) { r.executable = workspace / "agent"; }, false, not_started},
      {".cmd has no extension", [&](auto& r) { r.executable = workspace / ".cmd"; }, false, not_started},
      {"a link to a folder passes",
       [&](auto& r) {
         // A symlink to a directory is accepted as the workspace.
         r.workspace = workspace / "link";
         r.executable = workspace / "agent";
       },
       false, not_started},
  };
  for (const auto& c : cases) {
    AgentRunRequest r = request("record " + (workspace / "started").string() + "\n");
    c.change(r);
    // The last argument raises the stop before the run starts, for the two cases marked as
    // stopped.
    StartedRun run = start_run(r, manual, {}, c.stopped);
    EXPECT_EQ(run.result(), AgentOutcome::failure(c.outcome)) << c.name;
  }
  // Checked once after all cases: no case, including those that failed at the launch, ran the
  // script.
  EXPECT_FALSE(std::filesystem::exists(workspace / "started"));
  EXPECT_EQ(testing::child_count(), 0);
}

// Standard error written before a zero exit does not turn the answer into a failure.
TEST_F(AgentTaskTest, TheAnswerCountsOnceTheAgentExitsCleanly) {
  StartedRun run = start_run(answering("read-to-end\nerr noise\nexit 0\n"), manual, {});
  EXPECT_EQ(run.result(), AgentOutcome::answer("the answer"));
  EXPECT_EQ(testing::child_count(), 0);
}

// The failure text is the exit status, a colon and a space, and then the agent's standard error;
// it is empty when nothing was written.
TEST_F(AgentTaskTest, AnExitCodeOtherThanZeroFailsWithTheStandardError) {
  StartedRun quiet = start_run(answering("read-to-end\nexit 3\n"), manual, {});
  EXPECT_EQ(quiet.result(), AgentOutcome::failure("Agent exited with exit code: 3: "));
  // The leading and trailing spaces around the standard error are trimmed, and the later `send`
  // line does not change the failure.
  StartedRun noisy = start_run(answering("read-to-end\nerr  \xC3\xA9 broke \nsend ignored\nexit 7\n"), manual, {});
  EXPECT_EQ(noisy.result(), AgentOutcome::failure("Agent exited with exit code: 7: \xC3\xA9 broke"));
  // A death by signal reports the signal number and its name instead of an exit code.
  StartedRun killed = start_run(answering("read-to-end\nkill 9\n"), manual, {});
  EXPECT_EQ(killed.result(), AgentOutcome::failure("Agent exited with signal: 9 (SIGKILL): "));
}

// The exit limit depends on the streams. It is 5 s after the answer while the output stays open,
// and 3 s after both output streams close while the process lives on.
TEST_F(AgentTaskTest, AnAgentThatDoesNotExitFailsAtItsLimit) {
  struct Case {
    std::string name;
    std::string after_answer;
    std::chrono::milliseconds limit;
  };
  std::vector<Case> cases = {
      {"output left open: 5 s after the answer", "hang\n", 5000ms},
      {"output closed while the process runs on: 3 s after the close", "close-stdout\nclose-stderr\nhang\n", 3000ms},
  };
  for (const auto& c : cases) {
    // The manual clock stands still until moved, so the answer comes at `start`.
    const kit::Clock::Instant start = manual.now();
    StartedRun run = start_run(answering("read-to-end\n" + c.after_answer), manual, {});
    // Waits until the run blocks on exactly this deadline, so that moving the clock cannot race
    // the run's setup.
    ASSERT_TRUE(manual.wait_for_deadline(start + c.limit)) << c.name;
    // One millisecond short of the limit, the run must still be waiting on the same deadline.
    manual.advance(c.limit - 1ms);
    ASSERT_TRUE(manual.wait_for_deadline(start + c.limit)) << c.name;
    EXPECT_FALSE(run.finished()) << c.name;
    manual.advance(1ms);
    EXPECT_EQ(run.result(), AgentOutcome::failure(kNoExit)) << c.name;
    EXPECT_EQ(testing::child_count(), 0) << c.name;
  }
}

// The marker is written only after the script's read-to-end step, so the stop lands after the
// answer, while the run waits for the exit. A stop at that point wins over the answer.
TEST_F(AgentTaskTest, AStopWhileTheAgentFinishesCancels) {
  auto marker = workspace / "input-closed";
  StartedRun run = start_run(answering("read-to-end\nrecord " + marker.string() + "\nhang\n"), manual, {});
  ASSERT_TRUE(testing::read_agent_record(marker));
  run.stop.send();
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

// The agent expects the interrupt as its next input and answers it with an interrupted turn
// completion. That reply, not a timer, ends the interrupt, and the agent process is then ended.
TEST_F(AgentTaskTest, AStopInterruptsTheTurnAndEndsTheAgentWhenItAnswers) {
  auto record = workspace / "record";
  StartedRun run = start_run(request("record " + record.string() + "\n" + codex().handshake() +
                                     CodexScript::delta("working") + "expect " + CodexScript::interrupt() + "\n" +
                                     CodexScript::completed("interrupted") + "hang\n"),
                             manual, {});
  // Waits for the delta so that the stop lands during the turn.
  ASSERT_TRUE(run.wait_for_output());
  // The pid comes from the agent's record, so the test can check that this very process is gone.
  int pid = testing::read_agent_record(record)->pid;
  run.stop.send();
  // The manual clock never moves: the answer ended the interrupt.
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_EQ(testing::child_count(), 0);
}

// Here the agent records that it read the interrupt and then hangs. Only the 750 ms interrupt
// limit, counted from the stop, can end it.
TEST_F(AgentTaskTest, AnAgentIgnoringTheInterruptIsEndedAfter750Ms) {
  auto record = workspace / "record";
  auto interrupted = workspace / "interrupted";
  StartedRun run = start_run(request("record " + record.string() + "\n" + codex().handshake() +
                                     CodexScript::delta("working") + "expect " + CodexScript::interrupt() +
                                     "\nrecord " + interrupted.string() + "\nhang\n"),
                             manual, {});
  ASSERT_TRUE(run.wait_for_output());
  int pid = testing::read_agent_record(record)->pid;
  // The stop time is taken before sending the stop, because the interrupt limit is measured from
  // it.
  const kit::Clock::Instant stopped = manual.now();
  run.stop.send();
  ASSERT_TRUE(testing::read_agent_record(interrupted));
  ASSERT_TRUE(manual.wait_for_deadline(stopped + 750ms));
  manual.advance(749ms);
  ASSERT_TRUE(manual.wait_for_deadline(stopped + 750ms));
  EXPECT_FALSE(run.finished());
  manual.advance(1ms);
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(AgentTaskTest, AClosedListenerEndsTheRun) {
  StartedRun run = start_run(request(codex().handshake() + CodexScript::delta("working") + "expect " +
                                     CodexScript::interrupt() + "\n" + CodexScript::completed("interrupted") +
                                     "hang\n"),
                             manual, {});
  ASSERT_TRUE(run.wait_for_output());
  // Dropping the event receiver closes the listener side. The run fails with its own message
  // rather than Cancelled.
  run.events.reset();
  EXPECT_EQ(run.result(), AgentOutcome::failure("The local task listener closed"));
  EXPECT_EQ(testing::child_count(), 0);
}

// Builds the channels by hand, keeping a spare sender as a probe and never reading any events.
TEST_F(AgentTaskTest, AStopEndsARunWhoseEventsAreNotTaken) {
  std::string deltas;
  for (int i = 0; i < 100; ++i) deltas += CodexScript::delta("x");
  auto [events_out, events] = kit::make_channel<AgentEvent>(kAgentEventCapacity);
  auto [answers, answers_in] = kit::make_channel<model::ApprovalAnswer>(kApprovalAnswerCapacity);
  auto [stop, stop_in] = kit::make_stop_signal();
  kit::Sender<AgentEvent> probe = events_out;
  auto outcome = std::async(std::launch::async, [&, events_out = std::move(events_out), answers_in = std::move(answers_in),
                                                 stop_in = std::move(stop_in)]() mutable {
    // With a zero interrupt time, the stop ends the agent without waiting on an interrupt.
    return run_agent_task(request(codex().handshake() + deltas + "hang\n"), std::move(events_out),
                          std::move(answers_in), std::move(stop_in), system, {.interrupt = 0ms});
  });
  // The worker takes nothing: once 64 events wait, the run waits to send.
  ASSERT_TRUE(testing::eventually([&] { return probe.try_send(StatusEvent{"probe"}) == kit::SendStatus::full; }));
  // The stop must get through while the run is blocked sending into a full event channel.
  stop.send();
  EXPECT_EQ(outcome.get(), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(AgentTaskTest, AFailureLongerThanTheCapIsCutAtACharacterBoundary) {
  // "Codex error: " (13 bytes) and the error's JSON text: a quote, then é
  // repeated, so that byte 32768 falls inside a character.
  std::string long_error = "a";
  // Builds 1 + 40000 bytes. With the 15-byte prefix and the closing quote, the failure text would
  // be 40016 bytes, well past the cap.
  for (int i = 0; i < 20000; ++i) long_error += "\xC3\xA9";
  StartedRun run = start_run(request(codex().handshake() + R"(send {"method":"error","params":{"error":")" +
                                     long_error + "\"}}\nhang\n"),
                             system, {.interrupt = 0ms});
  AgentOutcome outcome = run.result();
  // Each é starts at an odd offset: 15, 17 and so on. Since 32767 = 15 + 2 × 16376, one é occupies
  // bytes 32767 and 32768, so keeping the first 32768 bytes would split it.
  EXPECT_FALSE(outcome.success);
  // 15 bytes before the first é: the cut drops the é that straddles byte
  // 32768.
  EXPECT_EQ(outcome.text.size(), 32767u);
  EXPECT_EQ(outcome.text.substr(0, 15), "Codex error: \"a");
  EXPECT_EQ(testing::child_count(), 0);
}

// An agent that keeps its output full (lines of 100 KB, as fast as the pipe
// takes them) holds no wait of a run past its stop or its limit.

TEST_F(AgentTaskTest, AnAgentThatFloodsInsteadOfEndingItsTurnIsEndedAtTheInterruptLimit) {
  // The agent expects the interrupt and then floods with noise instead of completing its turn, so
  // only the 750 ms interrupt limit can end the run.
  StartedRun run = start_run(request(codex().handshake() + CodexScript::delta("working") + "expect " +
                                     CodexScript::interrupt() + "\n" + flood(R"({"method":"noise"})")),
                             manual, {});
  ASSERT_TRUE(run.wait_for_output());
  run.stop.send();
  // The flood begins only after the agent has read the interrupt, so this also confirms that the
  // stop reached the agent.
  ASSERT_TRUE(flooding());
  manual.advance(750ms);
  EXPECT_EQ(result_during_flood(run), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

// The flood keeps the output open after the answer, so the 5 s exit limit applies and the run
// reports kNoExit.
TEST_F(AgentTaskTest, AnAgentThatFloodsAfterItsAnswerFailsAtTheExitLimit) {
  StartedRun run = start_run(answering("read-to-end\n" + flood(R"({"method":"noise"})")), manual, {});
  ASSERT_TRUE(flooding());
  manual.advance(5s);
  EXPECT_EQ(result_during_flood(run), AgentOutcome::failure(kNoExit));
  EXPECT_EQ(testing::child_count(), 0);
}

// Approval request 9 stays unanswered. The stop must end the run even though the worker waits on
// the approval and the agent keeps writing.
TEST_F(AgentTaskTest, AStopWhileAnApprovalWaitsOnAFloodingAgent) {
  const std::string approval =
      R"({"id":9,"method":"item/commandExecution/requestApproval","params":{"threadId":"th","turnId":"tu"}})";
  StartedRun run = start_run(request(codex().handshake() + send(approval) + flood(R"({"method":"noise"})")), manual,
                             {.interrupt = 0ms});
  ASSERT_TRUE(run.next_approval());
  ASSERT_TRUE(flooding());
  run.stop.send();
  EXPECT_EQ(result_during_flood(run), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

// Each agent kind floods before its startup is done and must be ended at the 60 s startup limit
// with its own message.
TEST_F(AgentTaskTest, AFloodDuringTheHandshakeEndsAtItsLimit) {
  // Answers initialize and session/new, then reads the next request without answering it, so the
  // ACP startup stays unfinished.
  const std::string acp_session =
      "read-line\n"
      R"(send {"jsonrpc":"2.0","id":"tidewell-acp-initialize","result":{"protocolVersion":1}})"
      "\nread-line\n"
      R"(send {"jsonrpc":"2.0","id":"tidewell-acp-new","result":{"sessionId":"s1","modes":{"availableModes":[{"id":"default","name":"Default"}]}}})"
      "\nread-line\n";
  struct Case {
    model::AgentKind kind;
    std::string script;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {model::AgentKind::codex, "read-line\n" + flood(R"({"method":"noise"})"),
       "Codex did not finish its startup handshake within 60 seconds"},
      {model::AgentKind::claude, "read-line\n" + flood(R"({"type":"noise"})"),
       "Claude Code did not finish its control handshake within 60 seconds; update the CLI"},
      {model::AgentKind::antigravity,
       acp_session +
           flood(
               R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update"}}})"),
       "Antigravity did not finish its ACP startup within 60 seconds."},
  };
  for (const auto& c : cases) {
    // Clears the previous case's mark, so that flooding() waits for this case's agent.
    std::filesystem::remove(workspace / "flooding");
    AgentRunRequest r = request(c.script);
    r.kind = c.kind;
    StartedRun run = start_run(r, manual, {.interrupt = 0ms});
    ASSERT_TRUE(flooding()) << c.failure;
    manual.advance(60s);
    EXPECT_EQ(result_during_flood(run), AgentOutcome::failure(c.failure));
  }
  EXPECT_EQ(testing::child_count(), 0);
}

// Calls interrupt_agent_turn directly on a spawned agent with the real clock. It checks that the
// interruption returns no error and that the next message read is the line after the turn's end.
TEST_F(AgentTaskTest, InterruptingAnswersOpenPermissionRequestsFirst) {
  const AgentTiming timing;
  // Interrupts the agent of `script` and reads what it sends next: what the
  // interruption took ends exactly at the turn's end.
  auto interrupt = [&](const std::string& script, std::vector<nlohmann::json> pending = {}) {
    auto started = spawn_agent(request(script));
    EXPECT_TRUE(started.ok()) << started.error();
    if (!started.ok()) return std::pair<std::string, std::string>{};
    AgentRun run = std::move(started).value();
    // Permission request ids left open. The interruption must answer each of them before sending
    // its own message, and must leave the list empty.
    run.pending_permission_ids = std::move(pending);
    std::pair<std::string, std::string> seen;
    {
      // RunControl lives only in this block, so it is gone before the next message is read.
      RunControl control(system, timing, run);
      // The interrupt message is {"stop":true}, and its 60 s deadline is far beyond anything the
      // script needs.
      auto interrupted = interrupt_agent_turn(run, {{"stop", true}}, control, system.now() + 60s);
      seen.first = interrupted.ok() ? "" : interrupted.error();
      EXPECT_TRUE(run.pending_permission_ids.empty());
    }
    auto next = read_agent_message(run, {});
    seen.second = next.ok() ? next->dump() : next.error();
    return seen;
  };
  const std::string after = "send {\"after\":true}\nhang\n";
  const std::pair<std::string, std::string> ended{"", "{\"after\":true}"};
  // The script expects cancelled outcomes for ids 7 and "x", in their pending order, before the
  // interrupt. The reply with stopReason end_turn and the update are taken by the interruption as
  // well; the next read shows that it ended only at the cancelled prompt result.
  EXPECT_EQ(
      interrupt(
          "expect {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":{\"outcome\":\"cancelled\"}}}\n"
          "expect {\"id\":\"x\",\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":{\"outcome\":\"cancelled\"}}}\n"
          "expect {\"stop\":true}\n"
          "send {\"id\":\"tidewell-acp-prompt\",\"result\":{\"stopReason\":\"end_turn\"}}\n"
          "send {\"method\":\"session/update\"}\n"
          "send {\"id\":\"tidewell-acp-prompt\",\"result\":{\"stopReason\":\"cancelled\"}}\n" +
              after,
          {7, "x"}),
      ended);
  // The messages that end a turn, whatever the agent.
  for (std::string end : {R"({"method":"turn/completed"})", R"({"type":"result","subtype":"x"})"}) {
    // read-line takes the interrupt; turn/started does not end the turn, but the end message does.
    EXPECT_EQ(interrupt("read-line\nsend {\"method\":\"turn/started\"}\nsend " + end + "\n" + after), ended)
        << end;
  }
  // An agent that has gone: the read's failure.
  EXPECT_EQ(interrupt("read-line\nexit 0\n").first, "Agent exited before reporting a completed task");
}

}  // namespace
}  // namespace tidewell::agents
