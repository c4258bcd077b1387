/*
 * Drives the Claude Code driver against a scripted fake agent. Each script is a string of lines:
 * expect lines the fake checks byte for byte against what the driver writes, send lines it emits,
 * and record markers it creates only once every earlier line has passed. The helpers build stream
 * JSON messages with their members in the order the driver writes them. The tests cover the
 * handshake, session IDs, foreground completion and settling, permission checks turned into local
 * approvals, refused control requests, stops and closed approval controls. Some tests use the
 * manual clock to step across each limit one millisecond at a time.
 */
#include "agents/claude_driver.h"

#include <gtest/gtest.h>

#include "run_harness.h"

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;

// The first event of every run: the status line the driver reports on start.
constexpr const char* kClaudeStarting = "Starting Claude Code in Manual mode with local permission callbacks";
// The three lines the driver must write use alphabetically sorted members. The user line carries
// the harness prompt "do it" and an empty session_id.
constexpr const char* kInitialize =
    R"({"request":{"hooks":null,"subtype":"initialize"},"request_id":"tidewell-initialize","type":"control_request"})";
constexpr const char* kUser =
    R"({"message":{"content":"do it","role":"user"},"parent_tool_use_id":null,"session_id":"","type":"user"})";
constexpr const char* kInterrupt =
    R"({"request":{"subtype":"interrupt"},"request_id":"tidewell-interrupt","type":"control_request"})";
// The failure given whenever work is still pending once the result arrives or while the session
// settles.
constexpr const char* kBackgroundWork =
    "Claude Code still has background work or a follow-up turn pending. Tidewell supports foreground "
    "completion "
    "only; run the work in the foreground or continue it in Claude Code.";
constexpr const char* kDenied =
    "Claude Code could not execute one or more actions because permission was denied";


// Up to the user message, read.
std::string handshake() {
  // The initialize answer must carry the driver's own request_id, "tidewell-initialize"; only then
  // does the fake expect the user line.
  return expect(kInitialize) +
         send(
             R"({"type":"control_response","response":{"subtype":"success","request_id":"tidewell-initialize","response":{}}})") +
         expect(kUser);
}
// Any members must start with a comma, since they are pasted just before the closing brace. For
// example, system_message("status") sends {"type":"system","subtype":"status"}.
std::string system_message(const std::string& subtype, const std::string& members = "") {
  return send(R"({"type":"system","subtype":")" + subtype + "\"" + members + "}");
}
// For example, state("idle") sends a session_state_changed message whose state is "idle".
std::string state(const std::string& name) {
  return system_message("session_state_changed", R"(,"state":")" + name + "\"");
}
std::string init(const std::string& session) {
  return system_message("init", R"(,"session_id":")" + session + "\"");
}
// The content is raw JSON, usually an array of blocks. The extra members land at the top level
// beside "message", for example ,"error":"boom".
std::string assistant(const std::string& content, const std::string& extra = "") {
  return send(R"({"type":"assistant","message":{"content":)" + content + "}" + extra + "}");
}
// The text is pasted between quotes unescaped, so it must be plain. The default "done" is the
// answer most cases expect.
std::string result(const std::string& text = "done", const std::string& extra = "") {
  return send(R"({"type":"result","subtype":"success","is_error":false,"result":")" + text + "\"" + extra +
              "}");
}
// The id is raw JSON so callers choose its type, for example "\"r1\"" for a string. The extra
// members go inside "request", beside "input".
std::string can_use_tool(const std::string& id, const std::string& tool, const std::string& input,
                         const std::string& extra = "") {
  return send(R"({"type":"control_request","request_id":)" + id +
              R"(,"request":{"subtype":"can_use_tool","tool_name":")" + tool + R"(","input":)" + input +
              extra + "}}");
}
// Builds the exact reply the driver must write, for use inside expect(), with members sorted:
// response, request_id, subtype, then type.
std::string permission_reply(const std::string& id, const std::string& response) {
  return R"({"response":{"request_id":")" + id + R"(","response":)" + response +
         R"(,"subtype":"success"},"type":"control_response"})";
}

// Scripted Claude Code runs on a real clock. A failing run is interrupted
// without waiting unless a test waits for the interrupt; a run that answers
// exits as soon as its input closes.
class ClaudeDriverTest : public FakeAgentRun {
 protected:
  // Takes the harness's scripted request and marks it as Claude Code so the Claude driver handles
  // it.
  AgentRunRequest claude(const std::string& script) {
    AgentRunRequest r = request(script);
    r.kind = model::AgentKind::claude;
    return r;
  }
  // Blocks until the run ends, using the real clock and kQuickStop, so a failing run is
  // interrupted at once.
  AgentOutcome outcome_of(AgentRunRequest r) {
    return start_run(std::move(r), system_clock(), kQuickStop).result();
  }
  kit::Clock& system_clock() { return system; }
  // A "record" line makes the fake create the named file. The file exists only if the fake reached
  // that line, so marked() proves every earlier expect in the script passed.
  std::string marker(const std::string& name) { return "record " + (workspace / name).string() + "\n"; }
  bool marked(const std::string& name) { return std::filesystem::exists(workspace / name); }

  // Takes only the events already queued, without blocking. It is called after result(), so it
  // sees what the run left behind.
  static std::vector<AgentEvent> drain(StartedRun& run) {
    std::vector<AgentEvent> events;
    while (auto event = run.events.try_receive()) events.push_back(std::move(*event));
    return events;
  }

  // kQuickStop has a zero interrupt wait, so a failing run is stopped without waiting for the
  // interrupt. kAwaitInterrupt gives the interrupt 60 s to arrive so the script can check it. Both
  // set 60 s for the exit and settle limits, well past any test.
  static constexpr AgentTiming kQuickStop{.exit_after_answer = 60s, .interrupt = 0ms, .claude_settle = 60s};
  static constexpr AgentTiming kAwaitInterrupt{
      .exit_after_answer = 60s, .interrupt = 60s, .claude_settle = 60s};
};

TEST_F(ClaudeDriverTest, WritesTheHandshakeUserAndInterruptLinesByteForByte) {
  // The run fails after the handshake, so the stored interrupt is sent.
  StartedRun run = start_run(claude(handshake() + assistant("[]", R"(,"error":"boom")") + expect(kInterrupt) +
                                    marker("interrupted") + result() + "hang\n"),
                             system, kAwaitInterrupt);
  auto first = run.next_event();
  ASSERT_TRUE(first && std::holds_alternative<StatusEvent>(*first));
  EXPECT_EQ(std::get<StatusEvent>(*first).text, kClaudeStarting);
  EXPECT_EQ(run.result(), AgentOutcome::failure(R"(Claude Code error: "boom")"));
  EXPECT_TRUE(marked("interrupted"));
}

TEST_F(ClaudeDriverTest, AHandshakeThatFailsNeverSendsThePrompt) {
  // No answer within the limit.
  const kit::Clock::Instant start = manual.now();
  StartedRun silent = start_run(claude(expect(kInitialize) + "read-line\n" + marker("prompt-sent")), manual,
                                {.interrupt = 0ms});
  ASSERT_TRUE(manual.wait_for_deadline(start + 60s));
  manual.advance(59999ms);
  ASSERT_TRUE(manual.wait_for_deadline(start + 60s));
  EXPECT_FALSE(silent.finished());
  manual.advance(1ms);
  EXPECT_EQ(silent.result(),
            AgentOutcome::failure(
                "Claude Code did not finish its control handshake within 60 seconds; update the CLI"));

  // An error answer, an answer to another request, a result or a control
  // request before the handshake.
  struct Case {
    std::string name;
    std::string reply;
    std::string outcome;
    // The line the fake then expects the driver to write back. It is left empty when the driver
    // must write nothing.
    std::string written = "";
  };
  std::vector<Case> cases = {
      {"an error answer",
       R"({"type":"control_response","response":{"subtype":"error","request_id":"tidewell-initialize","error":"bad"}})",
       R"(Claude Code control handshake failed: {"error":"bad","request_id":"tidewell-initialize","subtype":"error"})"},
      {"an answer to another request",
       R"({"type":"control_response","response":{"subtype":"success","request_id":"x"}})",
       R"(Claude Code control handshake failed: {"request_id":"x","subtype":"success"})"},
      {"an answer without response", R"({"type":"control_response"})",
       "Claude Code control handshake failed: null"},
      {"a result", R"({"type":"result","subtype":"success","is_error":false,"result":"x"})",
       "Claude Code ended before initializing"},
      {"a permission check",
       R"({"type":"control_request","request_id":"r","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{}}})",
       "Claude Code sent an unsupported control request",
       R"({"response":{"error":"Tidewell cannot handle this control request","request_id":"r","subtype":"error"},"type":"control_response"})"},
  };
  for (const auto& c : cases) {
    std::string script = expect(kInitialize) + send(c.reply);
    // Only the permission-check case adds the expected error reply before the read of the prompt
    // line.
    if (!c.written.empty()) script += expect(c.written);
    EXPECT_EQ(outcome_of(claude(script + "read-line\n" + marker("prompt-sent"))),
              AgentOutcome::failure(c.outcome))
        << c.name;
  }
  // The prompt-sent marker would follow the read of the prompt line. It is absent after all six
  // failures, so none of them sent the prompt.
  EXPECT_FALSE(marked("prompt-sent"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ClaudeDriverTest, SessionIdsWithHistoryOnly) {
  // Different spellings of the same UUID are sent: undashed uppercase, braced, a URN prefix.
  // Non-UUID values and a status message are sent too. The run must still answer "done", and with
  // history on it must report exactly one session, in canonical lowercase dashed form.
  const std::string id = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  const std::string same = init("0A1B2C3D4E5F6789ABCDEF0123456789") + init("{" + id + "}") +
                           init("URN:UUID:" + id) + init("not-a-uuid") +
                           system_message("init", R"(,"session_id":7)") +
                           system_message("status", R"(,"session_id":"ffffffffffffffffffffffffffffffff")");
  // Without history saving, the same script reports no session at all.
  for (bool history : {true, false}) {
    AgentRunRequest r = claude(handshake() + same + result() + "read-to-end\n");
    r.save_agent_history = history;
    StartedRun run = start_run(r, system, kQuickStop);
    EXPECT_EQ(run.result(), AgentOutcome::answer("done"));
    std::vector<std::string> sessions;
    for (const AgentEvent& event : drain(run)) {
      if (auto* session = std::get_if<SessionEvent>(&event)) sessions.push_back(session->id);
    }
    EXPECT_EQ(sessions, history ? std::vector<std::string>{id} : std::vector<std::string>{}) << history;
  }
  // A different UUID after the first one fails the run instead of replacing the session.
  EXPECT_EQ(
      outcome_of(claude(handshake() + init(id) + init("ffffffff-ffff-ffff-ffff-ffffffffffff") + "hang\n")),
      AgentOutcome::failure("Claude Code changed its session ID unexpectedly"));
}

TEST_F(ClaudeDriverTest, AcceptsOnlyForegroundCompletion) {
  const std::string H = handshake();
  const std::string done = "read-to-end\n";
  std::string tasks;
  // Starts t0 through t31, 32 tasks in all, which the cases treat as the limit: one more distinct
  // ID fails.
  for (int i = 0; i < 32; ++i)
    tasks += system_message("task_started", R"(,"task_id":"t)" + std::to_string(i) + "\"");
  struct Case {
    std::string name;
    std::string script;
    AgentOutcome outcome;
  };
  // Worked cases: only text blocks whose text is a string are joined, so "ab" and "cde" give
  // "abcde", and an empty or non-text result falls back to that output. A capitalized "Completed"
  // does not end a task. Restarting t0 takes no new place among the 32 tasks, but t1 to t31 still
  // run, so the run fails as background work. After the result, any task start, assistant message
  // or second result while settling also fails.
  std::vector<Case> cases = {
      {"running, result, idle", H + state("running") + result() + state("idle") + done,
       AgentOutcome::answer("done")},
      {"a result while the state is unknown", H + result() + done, AgentOutcome::answer("done")},
      {"other system messages while settling keep waiting",
       H + state("running") + result() + system_message("status") + state("requires_action") + state("idle") +
           done,
       AgentOutcome::answer("done")},
      {"text blocks and an empty result",
       H +
           assistant(
               R"([{"type":"text","text":"ab"},{"type":"tool_use","text":"x"},{"type":"text","text":5},{"type":"text","text":"cde"}])") +
           result("") + done,
       AgentOutcome::answer("abcde")},
      {"a result that is not a text keeps the output",
       H + assistant(R"([{"type":"text","text":"out"}])") +
           send(R"({"type":"result","subtype":"success","is_error":false,"result":null})") + done,
       AgentOutcome::answer("out")},
      {"a task finished by its notification",
       H + system_message("task_started", R"(,"task_id":"t1")") +
           system_message("task_notification", R"(,"task_id":"t1","status":"completed")") + result() + done,
       AgentOutcome::answer("done")},
      {"a task ended by its update",
       H + system_message("task_started", R"(,"task_id":"t1")") +
           system_message("task_updated", R"(,"task_id":"t1","patch":{"status":"killed"})") + result() + done,
       AgentOutcome::answer("done")},
      {"a task started again takes no new place",
       H + tasks + system_message("task_started", R"(,"task_id":"t0")") +
           system_message("task_notification", R"(,"task_id":"t0","status":"stopped")") + result("x") +
           "hang\n",
       AgentOutcome::failure(kBackgroundWork)},
      {"messages of other types",
       H + send(R"({"type":"user"})") + send(R"({"type":7})") + send("[1]") + result() + done,
       AgentOutcome::answer("done")},

      {"a task started and not finished",
       H + system_message("task_started", R"(,"task_id":"t1")") +
           system_message("task_notification", R"(,"task_id":"t1","status":"Completed")") + result() +
           "hang\n",
       AgentOutcome::failure(kBackgroundWork)},
      {"the 33rd task", H + tasks + system_message("task_started", R"(,"task_id":"t32")") + "hang\n",
       AgentOutcome::failure("Claude Code started too many simultaneous tasks")},
      {"a task started while settling",
       H + state("running") + result() + system_message("task_started", R"(,"task_id":"t")") + "hang\n",
       AgentOutcome::failure(kBackgroundWork)},
      {"an assistant message while settling",
       H + state("running") + result() + assistant(R"([{"type":"text","text":"more"}])") + "hang\n",
       AgentOutcome::failure(kBackgroundWork)},
      {"a second result while settling", H + state("running") + result() + result() + "hang\n",
       AgentOutcome::failure(kBackgroundWork)},
      {"an error result",
       H + send(R"({"type":"result","subtype":"error_during_execution","is_error":true})") + "hang\n",
       AgentOutcome::failure(
           R"(Claude Code task failed: {"is_error":true,"subtype":"error_during_execution","type":"result"})")},
      {"a result without is_error", H + send(R"({"type":"result","subtype":"success"})") + "hang\n",
       AgentOutcome::failure(R"(Claude Code task failed: {"subtype":"success","type":"result"})")},
      {"an assistant error after its text",
       H + assistant(R"([{"type":"text","text":"hi"}])", R"(,"error":{"k":1})") + "hang\n",
       AgentOutcome::failure(R"(Claude Code error: {"k":1})")},
      {"denials in the result", H + result("done", R"(,"permission_denials":[{}])") + "hang\n",
       AgentOutcome::failure(kDenied)},
      {"an approval left open", H + can_use_tool("\"r\"", "Bash", "{}") + result() + "hang\n",
       AgentOutcome::failure("Claude Code completed with unresolved approvals")},
      {"a control response after the handshake",
       H +
           send(
               R"({"type":"control_response","response":{"subtype":"success","request_id":"tidewell-initialize"}})") +
           "hang\n",
       AgentOutcome::failure(
           R"(Claude Code control handshake failed: {"request_id":"tidewell-initialize","subtype":"success"})")},
  };
  // Scripts ending in "read-to-end" exit once the driver closes their input. Scripts ending in
  // "hang" end only through the zero-wait interrupt of kQuickStop.
  for (const auto& c : cases) EXPECT_EQ(outcome_of(claude(c.script)), c.outcome) << c.name;
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ClaudeDriverTest, ASessionThatDoesNotSettleFails) {
  const kit::Clock::Instant start = manual.now();
  // With default timing, the only deadline the test waits on after a result in the "running" state
  // is 2 s away. At 1999 ms the run is still waiting, and the last 1 ms fails it as background
  // work.
  StartedRun run =
      start_run(claude(handshake() + state("running") + result() + "hang\n"), manual, {.interrupt = 0ms});
  ASSERT_TRUE(manual.wait_for_deadline(start + 2s));
  manual.advance(1999ms);
  ASSERT_TRUE(manual.wait_for_deadline(start + 2s));
  EXPECT_FALSE(run.finished());
  manual.advance(1ms);
  EXPECT_EQ(run.result(), AgentOutcome::failure(kBackgroundWork));
}

TEST_F(ClaudeDriverTest, AFloodInsteadOfSettlingHoldsNeitherTheSettleLimitNorAStop) {
  // flood() keeps the fake emitting noise, and flooding() waits until it has started. The steady
  // stream of messages must not push back the settle limit.
  const std::string script = handshake() + state("running") + result() + flood(R"({"type":"noise"})");
  StartedRun late = start_run(claude(script), manual, {.interrupt = 0ms});
  ASSERT_TRUE(flooding());
  manual.advance(2s);
  EXPECT_EQ(result_during_flood(late), AgentOutcome::failure(kBackgroundWork));

  // The marker is removed so that flooding() waits for the second run's flood, not the first
  // run's. That run gets a 60 s settle limit so only the stop can end it.
  std::filesystem::remove(workspace / "flooding");
  StartedRun stopped = start_run(claude(script), manual, {.interrupt = 0ms, .claude_settle = 60s});
  ASSERT_TRUE(flooding());
  stopped.stop.send();
  EXPECT_EQ(result_during_flood(stopped), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ClaudeDriverTest, PermissionChecksBecomeLocalApprovals) {
  // Allowed: the input goes back as the same JSON value, its members sorted.
  const std::string input = R"({"command":"touch x","b":[1,{"z":1.5,"a":"é"}]})";
  StartedRun allowed = start_run(
      claude(handshake() + can_use_tool("\"r1\"", "Bash", input, R"(,"title":"Run touch?")") +
             expect(permission_reply(
                 "r1",
                 R"({"behavior":"allow","updatedInput":{"b":[1,{"a":"é","z":1.5}],"command":"touch x"}})")) +
             result() + "read-to-end\n"),
      system, kQuickStop);
  // The request's own "title" becomes the approval title. The details are the whole request
  // pretty-printed with two-space indents and sorted members.
  auto approval = allowed.answer_next_approval(true);
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->title, "Run touch?");
  EXPECT_EQ(
      approval->details,
      "{\n  \"input\": {\n    \"b\": [\n      1,\n      {\n        \"a\": \"é\",\n        \"z\": 1.5\n      "
      "}\n    ],\n"
      "    \"command\": \"touch x\"\n  },\n  \"subtype\": \"can_use_tool\",\n  \"title\": \"Run touch?\",\n"
      "  \"tool_name\": \"Bash\"\n}");
  EXPECT_EQ(allowed.result(), AgentOutcome::answer("done"));

  // Denied, then a successful result.
  StartedRun denied = start_run(
      claude(handshake() + can_use_tool("\"r2\"", "Write", "{}") +
             expect(permission_reply(
                 "r2", R"({"behavior":"deny","message":"The user denied this action in Tidewell"})")) +
             result() + "hang\n"),
      system, kQuickStop);
  approval = denied.answer_next_approval(false);
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->title, "Claude Code requests Write approval");
  EXPECT_EQ(denied.result(), AgentOutcome::failure(kDenied));
}

TEST_F(ClaudeDriverTest, AStopWhileAPermissionWaitsOnAFloodingAgent) {
  // The approval stays unanswered while the fake floods, so the stop must end the run from both
  // waits at once.
  StartedRun run =
      start_run(claude(handshake() + can_use_tool("\"r1\"", "Bash", "{}") + flood(R"({"type":"noise"})")),
                manual, kQuickStop);
  ASSERT_TRUE(run.next_approval());
  ASSERT_TRUE(flooding());
  run.stop.send();
  EXPECT_EQ(result_during_flood(run), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ClaudeDriverTest, RefusesWhatItCannotAnswer) {
  // A question: refused with no approval.
  StartedRun question = start_run(
      claude(
          handshake() + can_use_tool("\"q\"", "AskUserQuestion", "{}") +
          expect(permission_reply(
              "q",
              R"({"behavior":"deny","message":"Tidewell currently supports action approval only, not interactive question answers"})")) +
          marker("question-refused") + expect(kInterrupt) + result() + "hang\n"),
      system, kAwaitInterrupt);
  EXPECT_EQ(
      question.result(),
      AgentOutcome::failure("Claude Code needs an interactive answer. Continue this task in the agent CLI"));
  for (const AgentEvent& event : drain(question)) EXPECT_FALSE(std::holds_alternative<ApprovalEvent>(event));

  // Other control requests: an error reply under the id as received.
  struct Case {
    std::string name;
    std::string request;
    std::string id;
  };
  // The error reply echoes request_id exactly as received: the number 7, null when it is absent,
  // and the quoted string otherwise.
  std::vector<Case> cases = {
      {"a numeric id",
       R"({"type":"control_request","request_id":7,"request":{"subtype":"can_use_tool","tool_name":"Bash","input":{}}})",
       "7"},
      {"no id",
       R"({"type":"control_request","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{}}})",
       "null"},
      {"another subtype",
       R"({"type":"control_request","request_id":"h","request":{"subtype":"hook_callback"}})", "\"h\""},
      {"input not an object",
       R"({"type":"control_request","request_id":"i","request":{"subtype":"can_use_tool","tool_name":"Bash","input":[]}})",
       "\"i\""},
  };
  // Each case waits for the interrupt. The marker is reached only if the error reply came before
  // the interrupt, as the script orders them.
  for (const auto& c : cases) {
    EXPECT_EQ(
        start_run(
            claude(
                handshake() + send(c.request) +
                expect(R"({"response":{"error":"Tidewell cannot handle this control request","request_id":)" +
                       c.id + R"(,"subtype":"error"},"type":"control_response"})") +
                marker("refused-" + c.name) + expect(kInterrupt) + result() + "hang\n"),
            system, kAwaitInterrupt)
            .result(),
        AgentOutcome::failure("Claude Code sent an unsupported control request"))
        << c.name;
    EXPECT_TRUE(marked("refused-" + c.name)) << c.name;
  }
  EXPECT_TRUE(marked("question-refused"));
}

TEST_F(ClaudeDriverTest, AnAnswerToAWithdrawnCheckWritesNothing) {
  // The check is withdrawn before the assistant text. The next line the fake expects is the
  // interrupt, so a reply for r1 written after the withdrawal would break the script and leave no
  // marker.
  StartedRun run = start_run(claude(handshake() + can_use_tool("\"r1\"", "Bash", "{}") +
                                    send(R"({"type":"control_cancel_request","request_id":"r1"})") +
                                    assistant(R"([{"type":"text","text":"on"}])") + expect(kInterrupt) +
                                    marker("interrupted") + result() + "hang\n"),
                             system, kAwaitInterrupt);
  std::optional<model::ApprovalRequest> approval;
  while (auto event = run.next_event()) {
    if (auto* asked = std::get_if<ApprovalEvent>(&*event)) approval = asked->request;
    // The OutputEvent from the assistant text shows that the fake has already sent the withdrawal,
    // so the answer below comes after it.
    if (std::holds_alternative<OutputEvent>(*event)) break;
  }
  ASSERT_TRUE(approval);
  // The answer comes after the withdrawal, the stop after the answer.
  run.answers.try_send(model::ApprovalAnswer{approval->id, true});
  run.stop.send();
  EXPECT_EQ(run.result(), AgentOutcome::failure("Cancelled"));
  EXPECT_TRUE(marked("interrupted"));
}

TEST_F(ClaudeDriverTest, ClosedApprovalControls) {
  StartedRun waiting =
      start_run(claude(handshake() + can_use_tool("\"r\"", "Bash", "{}") + "hang\n"), system, kQuickStop);
  while (auto event = waiting.next_event()) {
    if (std::holds_alternative<ApprovalEvent>(*event)) break;
  }
  // Closing the answer channel while the approval waits fails the run with its own message,
  // instead of leaving it hanging.
  waiting.answers.reset();
  EXPECT_EQ(waiting.result(),
            AgentOutcome::failure("Approval controls closed while Claude Code was waiting"));

  // Here the channels are built by hand and the answer sender is closed before the task starts.
  // run_agent_task then fails at the first permission check with a different message from the case
  // above.
  auto [events_out, events] = kit::make_channel<AgentEvent>(kAgentEventCapacity);
  auto [answers, answers_in] = kit::make_channel<model::ApprovalAnswer>(kApprovalAnswerCapacity);
  auto [stop, stop_in] = kit::make_stop_signal();
  answers.reset();
  AgentOutcome outcome =
      run_agent_task(claude(handshake() + can_use_tool("\"r\"", "Bash", "{}") + "hang\n"),
                     std::move(events_out), std::move(answers_in), std::move(stop_in), system, kQuickStop);
  EXPECT_EQ(outcome,
            AgentOutcome::failure("Claude Code needs local approval, but approval controls are unavailable"));
}

TEST(ClaudeSavedSession, CannotBeOpenedHere) {
  // Called with an empty argument, it must return this refusal text as shown.
  EXPECT_EQ(
      open_saved_claude_session({}),
      "Opening a saved Claude session from the receiver is currently supported on macOS. Resume the saved "
      "session from Claude Code on this computer.");
}

}  // namespace
}  // namespace tidewell::agents
