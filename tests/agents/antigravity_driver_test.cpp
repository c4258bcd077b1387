/*
 * Runs the Antigravity driver against scripted ACP agents. Helper functions build the JSON-RPC
 * lines that the agent sends and the lines it expects from the receiver, and AcpScript chains them
 * through initialize, session/new, session/set_mode and session/prompt for session "s1". Each test
 * starts a run through the FakeAgentRun harness with an antigravity request and checks the
 * AgentOutcome, approvals and events. On failure, a stop path answers open permission requests and
 * writes session/cancel; stop_path scripts the agent side of it and records a mark file once the
 * cancel has arrived. The timing presets choose whether that path waits for the agent or ends it
 * at once.
 */
#include "agents/antigravity_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_harness.h"

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;

// The single status event that a successful run emits.
constexpr const char* kStatus = "Running Antigravity in Default mode with local one-time approvals";
// The failure when the agent's output ends before the prompt is answered, whether it exits with 0
// or 3.
const std::string kConnectionEnded =
    "Antigravity\u2019s ACP connection ended before completing the task. Check the CLI on this computer.";

// A JSON-RPC success response from the agent to one of the receiver's string ids; `result` is raw
// JSON.
std::string reply(const std::string& id, const std::string& result) {
  return send(R"({"jsonrpc":"2.0","id":")" + id + R"(","result":)" + result + "}");
}
// A session/update notification; `session` lets a test aim an update at another session.
std::string update(const std::string& body, const std::string& session = "s1") {
  return send(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + session +
              R"(","update":)" + body + "}}");
}
std::string chunk(const std::string& text) {
  return update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + text + "\"}}");
}
// The agent's response to the prompt request. The stop reason is raw JSON, so a test can pass
// "cancelled", "max_tokens" or any other value.
std::string end_turn(const std::string& reason = R"("end_turn")") {
  return reply("tidewell-acp-prompt", R"({"stopReason":)" + reason + "}");
}

// A tool call that runs "ls" and a permission request for it under `id`.
const std::string kToolCall = R"({"toolCallId":"t1","kind":"execute","title":"List","rawInput":{"command":"ls"}})";
// substr(1) drops kToolCall's opening brace, so its members follow sessionUpdate in one object.
std::string tool_call() {
  return update(R"({"sessionUpdate":"tool_call",)" + kToolCall.substr(1));
}
// Updates tool call t1 with raw JSON members, such as a new status or a changed rawInput.
std::string tool_update(const std::string& members) {
  return update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1",)" + members + "}");
}
// `id` is raw JSON, so tests can send integers, strings, floats or an empty string. The three
// options are allow once, allow always and reject once.
std::string permission(const std::string& id, const std::string& session = "s1") {
  return send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"session/request_permission","params":{"sessionId":")" +
              session + R"(","toolCall":{"toolCallId":"t1"},"options":[)" +
              R"({"optionId":"yes-1","name":"Allow","kind":"allow_once"},)" +
              R"({"optionId":"always","name":"Always","kind":"allow_always"},)" +
              R"({"optionId":"no-1","name":"Reject","kind":"reject_once"}]}})");
}
// What the receiver must write to choose `option` for request `id`.
std::string selected(const std::string& id, const std::string& option) {
  return expect(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"outcome":{"optionId":")" + option +
                R"(","outcome":"selected"}}})");
}
// The receiver's answer to a permission request that it cancels rather than decides.
std::string cancelled(const std::string& id) {
  return expect(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})");
}
// The cancel notification that the stop path writes for session s1.
const std::string kCancel = expect(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})");

// The lines the receiver writes and a scripted agent's answers, session "s1".
struct AcpScript {
  // The workspace path, which is expected as the cwd of session/new.
  std::string workspace;

  static std::string initialize() {
    return expect(
        R"({"id":"tidewell-acp-initialize","jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{},)"
        R"("clientInfo":{"name":"tidewell-receiver","title":"Tidewell Receiver","version":"0.1.10"},"protocolVersion":1}})");
  }
  std::string until_new_session() const {
    return initialize() + reply("tidewell-acp-initialize", R"({"protocolVersion":1,"agentCapabilities":{}})") +
           expect(R"({"id":"tidewell-acp-new","jsonrpc":"2.0","method":"session/new","params":{"cwd":")" + workspace +
                  R"(","mcpServers":[]}})");
  }
  // Offers Plan and Default, with Default already current.
  static std::string new_session_result(const std::string& session = "s1") {
    return reply("tidewell-acp-new", R"({"sessionId":")" + session +
                                         R"(","modes":{"currentModeId":"default","availableModes":[)"
                                         R"({"id":"plan","name":"Plan"},{"id":"default","name":"Default"}]}})");
  }
  // The script expects the receiver to set mode default even when the session already reports it
  // as current.
  static std::string set_mode(const std::string& session = "s1") {
    return expect(R"({"id":"tidewell-acp-mode","jsonrpc":"2.0","method":"session/set_mode","params":{"modeId":"default",)"
                  R"("sessionId":")" +
                  session + "\"}}");
  }
  // The prompt carries the request's text, "do it", as a single text block.
  static std::string prompt(const std::string& session = "s1") {
    return expect(R"({"id":"tidewell-acp-prompt","jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[)"
                  R"({"text":"do it","type":"text"}],"sessionId":")" +
                  session + "\"}}");
  }
  // Up to the set-mode request, unanswered.
  std::string until_set_mode() const { return until_new_session() + new_session_result() + set_mode(); }
  // Up to the prompt request, unanswered.
  std::string until_prompt() const { return until_set_mode() + reply("tidewell-acp-mode", "{}") + prompt(); }
};

// After a failure the stop path writes the session's cancel; the agent then
// ends its turn and leaves a mark that it saw exactly what came before.
std::string stop_path(const std::filesystem::path& mark) {
  // The mark is written only after the agent has read the expected cancel. The agent then ends its
  // turn as cancelled and waits to be ended.
  return kCancel + "record " + mark.string() + "\n" + end_turn(R"("cancelled")") + "hang\n";
}

class AntigravityDriverTest : public FakeAgentRun {
 protected:
  AgentRunRequest acp_request(const std::string& script) {
    AgentRunRequest r = request(script);
    r.kind = model::AgentKind::antigravity;
    return r;
  }
  // Binds the scripts to this test's workspace path.
  AcpScript acp() const { return AcpScript{workspace.path().string()}; }
  StartedRun start(const std::string& script, kit::Clock& clock, AgentTiming timing) {
    return start_run(acp_request(script), clock, timing);
  }
  // Runs `script` with the real clock and the quick stop, then waits for the outcome.
  AgentOutcome outcome_of(const std::string& script) { return start(script, system, kQuickStop).result(); }

  // A failed run interrupts the agent at once and ends it.
  static constexpr AgentTiming kQuickStop{.exit_after_answer = 60s, .interrupt = 0ms};
  // A failed run lets the agent see the stop path.
  static constexpr AgentTiming kPatientStop{.exit_after_answer = 60s, .interrupt = 60s};
};

// Answer chunks arrive as output events and are joined into the answer, and no session event
// appears for this kind.
TEST_F(AntigravityDriverTest, RunsOneTurnInDefaultMode) {
  StartedRun run = start(acp().until_prompt() + chunk("Hel") + chunk("lo \u00e9") + end_turn() + "read-to-end\n",
                         system, kQuickStop);
  std::vector<std::string> status;
  std::string output;
  // Reads events until the stream ends, so every event of the run is seen before the result is
  // checked.
  while (auto event = run.next_event()) {
    if (auto* s = std::get_if<StatusEvent>(&*event)) status.push_back(s->text);
    if (auto* o = std::get_if<OutputEvent>(&*event)) output += o->text;
    EXPECT_FALSE(std::holds_alternative<SessionEvent>(*event));
  }
  EXPECT_EQ(status, std::vector<std::string>{kStatus});
  EXPECT_EQ(output, "Hello \u00e9");
  EXPECT_EQ(run.result(), AgentOutcome::answer("Hello \u00e9"));
}

// Request ids of any JSON integer or non-empty string, including one holding a no-break space, are
// echoed back in the selected outcome. In each case the receiver writes yes-1 or no-1, never the
// allow-always option.
TEST_F(AntigravityDriverTest, OneTimeApprovals) {
  const std::string P = acp().until_prompt() + tool_call();
  struct Case {
    std::string name;
    std::string id;
    bool approve;
  };
  const std::vector<Case> cases = {
      {"approved, id 0", "0", true},
      {"approved, id -5", "-5", true},
      {"approved, id \"a\"", R"("a")", true},
      {"approved, an id with U+00A0", "\"\u00a0\"", true},
      {"rejected", "7", false},
  };
  for (const auto& c : cases) {
    std::string option = c.approve ? "yes-1" : "no-1";
    StartedRun run =
        start(P + permission(c.id) + selected(c.id, option) + tool_update(R"("status":"completed")") + chunk("done") +
                  end_turn() + "read-to-end\n",
              system, kQuickStop);
    auto approval = run.answer_next_approval(c.approve);
    ASSERT_TRUE(approval) << c.name;
    // The details are the tool call as pretty-printed JSON, with status pending added and keys in
    // alphabetical order.
    EXPECT_EQ(approval->title, "Antigravity \u00b7 Review execute operation");
    EXPECT_EQ(approval->details,
              "{\n  \"kind\": \"execute\",\n  \"rawInput\": {\n    \"command\": \"ls\"\n  },\n"
              "  \"sessionUpdate\": \"tool_call\",\n  \"status\": \"pending\",\n  \"title\": \"List\",\n"
              "  \"toolCallId\": \"t1\"\n}");
    EXPECT_EQ(run.result(), c.approve ? AgentOutcome::answer("done")
                                      : AgentOutcome::failure(
                                            "An Antigravity action was denied; the task was not marked successful."))
        << c.name;
  }
}

TEST_F(AntigravityDriverTest, GuardsTheReviewedOperation) {
  const std::string P = acp().until_prompt() + tool_call();
  // Started while its approval is pending (the stop path still answers it).
  StartedRun started = start(P + permission("1") + tool_update(R"("status":"in_progress")") + cancelled("1") +
                                 stop_path(workspace / "started"),
                             system, kPatientStop);
  // The agent ends only after it reads the cancel. The mark therefore shows that the stop path
  // answered request 1 as cancelled and wrote session/cancel.
  EXPECT_EQ(started.result(),
            AgentOutcome::failure("Antigravity changed or started an operation while approval was pending."));
  EXPECT_TRUE(std::filesystem::exists(workspace / "started"));

  // Changed after approval.
  StartedRun changed = start(P + permission("1") + selected("1", "yes-1") + tool_update(R"("status":"in_progress")") +
                                 tool_update(R"("rawInput":{"command":"rm -rf ~"})") + "hang\n",
                             system, kQuickStop);
  // The approval is given and the in-progress update passes; only the later rawInput change fails
  // the run.
  ASSERT_TRUE(changed.answer_next_approval(true));
  EXPECT_EQ(changed.result(), AgentOutcome::failure("Antigravity changed an approved operation before it completed. "
                                                    "The task was stopped."));

  // Asked for once the session exists, but before the prompt.
  StartedRun early = start(acp().until_set_mode() + permission("9") + cancelled("9") + stop_path(workspace / "early"),
                           system, kPatientStop);
  // The session exists, but a request before the prompt is still refused, and the stop path runs
  // as before.
  EXPECT_EQ(early.result(), AgentOutcome::failure("Antigravity requested permission for an unexpected session."));
  EXPECT_TRUE(std::filesystem::exists(workspace / "early"));
  EXPECT_EQ(testing::child_count(), 0);
}

// Each case breaks one rule of the ACP exchange and names the exact failure. The cases are grouped
// by envelopes and responses, sessions and modes, the agent's requests, and ends of the prompt.
TEST_F(AntigravityDriverTest, RefusesWhatTheProtocolDoesNotAllow) {
  const AcpScript s = acp();
  const std::string P = s.until_prompt();
  const std::string invalid_requests = "Antigravity sent duplicate or invalid ACP requests.";
  const std::string activity = "Antigravity sent unsupported or unexpected session activity.";
  const std::string mode = "Antigravity changed away from the required Default permission mode.";
  const std::string unexpected_reply = "Antigravity replied to an unexpected ACP request.";
  const std::string version = "This Antigravity version does not support ACP protocol version 1.";
  const std::string no_default =
      "Antigravity did not offer its supported Default review mode. No task prompt was sent.";
  struct Case {
    std::string name;
    std::string script;
    AgentOutcome outcome;
  };
  // The protocol version must be the integer 1, so 1.0 and "1" both fail. Mode changes before the
  // prompt are ignored, while any change away from default during the turn fails the run.
  const std::vector<Case> cases = {
      // Envelopes and responses.
      {"no jsonrpc", AcpScript::initialize() + send(R"({"id":"tidewell-acp-initialize","result":{"protocolVersion":1}})"),
       AgentOutcome::failure("Antigravity emitted an unsupported ACP envelope.")},
      {"jsonrpc 2.1", P + send(R"({"jsonrpc":"2.1","method":"session/update","params":{}})"),
       AgentOutcome::failure("Antigravity emitted an unsupported ACP envelope.")},
      {"an earlier request's id", s.until_new_session() + reply("tidewell-acp-initialize", "{}"),
       AgentOutcome::failure(unexpected_reply)},
      {"result and error",
       AcpScript::initialize() +
           send(R"({"jsonrpc":"2.0","id":"tidewell-acp-initialize","result":{"protocolVersion":1},"error":null})"),
       AgentOutcome::failure(unexpected_reply)},
      {"neither result nor error", AcpScript::initialize() + send(R"({"jsonrpc":"2.0","id":"tidewell-acp-initialize"})"),
       AgentOutcome::failure(unexpected_reply)},
      {"sign-in required",
       AcpScript::initialize() +
           send(R"({"jsonrpc":"2.0","id":"tidewell-acp-initialize","error":{"code":-32000,"message":"Authentication required"}})"),
       AgentOutcome::failure("Antigravity requires sign-in. Run agy interactively on this computer, then retry.")},
      {"protocol 1.0", AcpScript::initialize() + reply("tidewell-acp-initialize", R"({"protocolVersion":1.0})"),
       AgentOutcome::failure(version)},
      {"protocol \"1\"", AcpScript::initialize() + reply("tidewell-acp-initialize", R"({"protocolVersion":"1"})"),
       AgentOutcome::failure(version)},
      // Sessions and modes.
      {"a session id of 257 bytes", s.until_new_session() + AcpScript::new_session_result(std::string(257, 'x')),
       AgentOutcome::failure("Antigravity returned an invalid session ID.")},
      {"a session id with a tab", s.until_new_session() + AcpScript::new_session_result("a\\tb"),
       AgentOutcome::failure("Antigravity returned an invalid session ID.")},
      {"a session id with U+0085", s.until_new_session() + AcpScript::new_session_result("a\u0085"),
       AgentOutcome::failure("Antigravity returned an invalid session ID.")},
      {"a default mode named default",
       s.until_new_session() +
           reply("tidewell-acp-new", R"({"sessionId":"s1","modes":{"availableModes":[{"id":"default","name":"default"}]}})"),
       AgentOutcome::failure(no_default)},
      {"no modes", s.until_new_session() + reply("tidewell-acp-new", R"({"sessionId":"s1"})"),
       AgentOutcome::failure(no_default)},
      {"set-mode result null", s.until_set_mode() + reply("tidewell-acp-mode", "null"),
       AgentOutcome::failure("Antigravity did not confirm its permission mode.")},
      {"an update before the session", s.until_new_session() + update(R"({"sessionUpdate":"plan"})"),
       AgentOutcome::failure("Antigravity sent an unexpected ACP notification or session.")},
      {"another notification", P + send(R"({"jsonrpc":"2.0","method":"session/other","params":{}})"),
       AgentOutcome::failure("Antigravity sent an unexpected ACP notification or session.")},
      {"an update of another session", P + update(R"({"sessionUpdate":"plan"})", "s2"),
       AgentOutcome::failure("Antigravity sent an unexpected ACP notification or session.")},
      {"answer text before the prompt", s.until_set_mode() + chunk("early"), AgentOutcome::failure(activity)},
      {"a tool call before the prompt", s.until_set_mode() + tool_call(), AgentOutcome::failure(activity)},
      {"an unknown update", P + update(R"({"sessionUpdate":"surprise"})"), AgentOutcome::failure(activity)},
      {"an image answer",
       P + update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"","mimeType":"image/png"}})"),
       AgentOutcome::failure("Antigravity returned unsupported response content.")},
      {"answer text not text",
       P + update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":5}})"),
       AgentOutcome::failure("Antigravity returned invalid response text.")},
      {"mode changes before the prompt are ignored",
       s.until_set_mode() + update(R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})") +
           reply("tidewell-acp-mode", "{}") + AcpScript::prompt() +
           update(R"({"sessionUpdate":"current_mode_update","currentModeId":"default"})") + chunk("ok") + end_turn() +
           "read-to-end\n",
       AgentOutcome::answer("ok")},
      {"mode changed in the turn", P + update(R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})"),
       AgentOutcome::failure(mode)},
      {"mode option changed in the turn",
       P + update(R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"mode","currentValue":"plan"}]})"),
       AgentOutcome::failure(mode)},
      // Requests of the agent.
      {"a float request id", P + tool_call() + permission("1.5"), AgentOutcome::failure(invalid_requests)},
      {"an empty request id", P + tool_call() + permission(R"("")"), AgentOutcome::failure(invalid_requests)},
      {"a request id of 257 bytes", P + tool_call() + permission("\"" + std::string(257, 'x') + "\""),
       AgentOutcome::failure(invalid_requests)},
      {"a request id with U+0085", P + tool_call() + permission("\"\u0085\""), AgentOutcome::failure(invalid_requests)},
      {"a request for another session", P + tool_call() + permission("1", "s2"),
       AgentOutcome::failure("Antigravity requested permission for an unexpected session.")},
      {"an undescribable operation", P + update(R"({"sessionUpdate":"tool_call","toolCallId":"t1","kind":"read"})") +
                                         permission("1"),
       AgentOutcome::failure("Antigravity requested an operation without complete supported command, file, or URL "
                             "details. The operation was not approved.")},
      {"a started operation", P + tool_call() + tool_update(R"("status":"in_progress")") + permission("1"),
       AgentOutcome::failure("Antigravity requested permission after starting an operation.")},
      // Ends of the prompt.
      {"an empty answer", P + end_turn() + "read-to-end\n", AgentOutcome::answer("")},
      {"cancelled", P + end_turn(R"("cancelled")"), AgentOutcome::failure("Cancelled")},
      {"another stop reason", P + end_turn(R"("max_tokens")"),
       AgentOutcome::failure("Antigravity stopped before completing the task.")},
      {"no stop reason", P + reply("tidewell-acp-prompt", "{}"),
       AgentOutcome::failure("Antigravity stopped before completing the task.")},
      {"an unfinished tool", P + tool_call() + end_turn(),
       AgentOutcome::failure("Antigravity ended with unresolved approvals or unfinished tools.")},
      {"an open approval", P + tool_call() + permission("1") + end_turn(),
       AgentOutcome::failure("Antigravity ended with unresolved approvals or unfinished tools.")},
  };
  // A failing agent waits to be ended.
  for (const auto& c : cases) {
    // kQuickStop ends the hung agent at once, which keeps the many cases fast.
    EXPECT_EQ(outcome_of(c.script + (c.outcome.success ? "" : "hang\n")), c.outcome) << c.name;
  }
  EXPECT_EQ(testing::child_count(), 0);
}

// A client method request that carries an id gets a -32601 error reply echoing that id, and the
// run fails. An id of 2.5 gets no reply.
TEST_F(AntigravityDriverTest, RefusesClientCapabilities) {
  const std::string refusal = R"({"error":{"code":-32601,"message":"This ACP client capability is not supported."},"id":)";
  struct Case {
    std::string name;
    std::string request;
    std::string reply;  // none: the stop path's cancel is the next line
  };
  const std::vector<Case> cases = {
      {"a file-system request with id 3", R"({"jsonrpc":"2.0","id":3,"method":"fs/read_text_file","params":{}})",
       expect(refusal + R"(3,"jsonrpc":"2.0"})")},
      {"an update with an id", R"({"jsonrpc":"2.0","id":"u","method":"session/update","params":{}})",
       expect(refusal + R"("u","jsonrpc":"2.0"})")},
      {"id 2.5", R"({"jsonrpc":"2.0","id":2.5,"method":"terminal/create","params":{}})", ""},
  };
  // An index loop, so that each case gets its own mark file.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto mark = workspace / ("mark" + std::to_string(i));
    StartedRun run = start(acp().until_prompt() + send(cases[i].request) + cases[i].reply + stop_path(mark), system,
                           kPatientStop);
    EXPECT_EQ(run.result(), AgentOutcome::failure(
                                "Antigravity requested an unsupported client action. No client tool was executed."))
        << cases[i].name;
    // The mark shows that the stop path wrote session/cancel after the refusal.
    EXPECT_TRUE(std::filesystem::exists(mark)) << cases[i].name;
  }
}

// 256 bytes is the largest session id that the tests show accepted, counted in bytes: 128 é
// characters of two bytes each also reach 256.
TEST_F(AntigravityDriverTest, SessionIdsUpTo256Bytes) {
  std::string two_byte_characters;
  for (int i = 0; i < 128; ++i) two_byte_characters += "\u00e9";
  for (const std::string& session : {std::string(256, 'x'), two_byte_characters}) {
    std::string script = acp().until_new_session() + AcpScript::new_session_result(session) +
                         AcpScript::set_mode(session) + reply("tidewell-acp-mode", "{}") + AcpScript::prompt(session) +
                         end_turn() + "read-to-end\n";
    EXPECT_EQ(outcome_of(script), AgentOutcome::answer("")) << session.size();
  }
}

// 1024 permission requests for the same tool call are each rejected in turn; one more request then
// fails the run as invalid.
TEST_F(AntigravityDriverTest, The1025thPermissionRequestIsRefused) {
  std::string script = acp().until_prompt() + tool_call();
  for (int i = 0; i < 1024; ++i) script += permission(std::to_string(i)) + selected(std::to_string(i), "no-1");
  StartedRun run = start(script + permission("1024") + "hang\n", system, kQuickStop);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(run.answer_next_approval(false)) << i;
  EXPECT_EQ(run.result(), AgentOutcome::failure("Antigravity sent duplicate or invalid ACP requests."));
}

// Request id 4 stays used after its answer, so a second request with that id fails the run.
TEST_F(AntigravityDriverTest, AnAnsweredRequestIdCannotBeUsedAgain) {
  StartedRun run = start(acp().until_prompt() + tool_call() + permission("4") + selected("4", "no-1") + permission("4") +
                             "hang\n",
                         system, kQuickStop);
  ASSERT_TRUE(run.answer_next_approval(false));
  EXPECT_EQ(run.result(), AgentOutcome::failure("Antigravity sent duplicate or invalid ACP requests."));
}

// After end_turn, usage updates are allowed, but more answer text, a non-JSON line or an
// unsuccessful exit fails the run. Closing standard output while the process sleeps still yields
// the answer. A member named twice keeps its last value.
TEST_F(AntigravityDriverTest, EndsOfTheConnection) {
  const std::string P = acp().until_prompt();
  const std::string further = "Antigravity emitted further activity after completing the task.";
  struct Case {
    std::string name;
    std::string script;
    AgentOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"exit before the prompt's answer", P + chunk("half") + "exit 0\n",
       AgentOutcome::failure(kConnectionEnded)},
      {"exit before the session", acp().until_new_session() + "exit 3\n",
       AgentOutcome::failure(kConnectionEnded)},
      {"output closed, then exit 0", P + chunk("ok") + end_turn() + "read-to-end\nclose-stdout\nsleep 100\n",
       AgentOutcome::answer("ok")},
      {"harmless updates after the answer",
       P + chunk("ok") + end_turn() + update(R"({"sessionUpdate":"usage_update","used":1,"size":2})") +
           "read-to-end\n",
       AgentOutcome::answer("ok")},
      {"answer text after the answer", P + chunk("ok") + end_turn() + chunk("more") + "read-to-end\n",
       AgentOutcome::failure(further)},
      {"not JSON after the answer", P + end_turn() + "send {oops\nread-to-end\n",
       AgentOutcome::failure("Antigravity emitted invalid trailing protocol data.")},
      {"exit 3 after the answer", P + end_turn() + "read-to-end\nexit 3\n",
       AgentOutcome::failure("Antigravity exited unsuccessfully after its response.")},
      {"a member named twice keeps its last value, during the run as after the answer",
       P +
           update(
               R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"no","text":"ok"}})") +
           end_turn() + update(R"({"sessionUpdate":"usage_update","used":1,"used":2})") + "read-to-end\n",
       AgentOutcome::answer("ok")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.script), c.outcome) << c.name;
}

// True once process `pid` has ended (gone, or a zombie not yet reaped).
bool process_ended(const std::string& pid) {
  // In /proc/<pid>/stat the state letter follows the closing parenthesis of the command name and a
  // space. rfind takes the last ')' because the name may itself contain one; no readable line
  // means the process is gone.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  // For example, "123 (agent) Z" has ')' at index 10, so line[12] is 'Z'.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Returns the rest of the first line of `record` that starts with `key` and a space, or an empty
// string if no line does.
std::string record_value(const std::string& record, const std::string& key) {
  std::istringstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start, so this is a prefix test.
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// The agent starts a holder that keeps its output open and then exits 0. The run must wait for the
// output to end, not just for the exit.
TEST_F(AntigravityDriverTest, AnExitBeforeTheEndOfOutputWaitsForIt) {
  const auto record = workspace / "record";
  const auto holder = workspace / "holder";
  StartedRun run = start(acp().until_prompt() + chunk("ok") + end_turn() + "read-to-end\nrecord " + record.string() +
                             "\nspawn-holding " + holder.string() + "\nexit 0\n",
                         manual, {});
  // A real clock bounds the polling at 60 s. The run uses the manual clock, which never moves
  // here, so no run limit interferes.
  kit::SystemClock clock;
  const auto limit = clock.now() + 60s;
  while (!std::filesystem::exists(holder) && clock.now() < limit) std::this_thread::sleep_for(10ms);
  std::string agent = record_value(testing::read_whole_file(record), "pid");
  while (!process_ended(agent) && clock.now() < limit) std::this_thread::sleep_for(10ms);
  // The agent has ended, as a zombie or gone, yet the run is still open because the holder keeps
  // the output open.
  ASSERT_TRUE(process_ended(agent));
  EXPECT_FALSE(run.finished());
  // The output ends with the process that held it.
  ASSERT_EQ(::kill(std::stoi(testing::read_whole_file(holder)), SIGKILL), 0);
  EXPECT_EQ(run.result(), AgentOutcome::answer("ok"));
}

const std::string kUsage =
    R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update"}}})";

// Usage updates after the answer do not extend the 5 s exit limit, and a stop during them still
// cancels.
TEST_F(AntigravityDriverTest, HarmlessUpdatesAfterTheAnswerHoldNeitherTheExitLimitNorAStop) {
  const std::string script =
      acp().until_prompt() + chunk("ok") + end_turn() + "read-to-end\n" + flood(kUsage);
  StartedRun late = start(script, manual, {});
  ASSERT_TRUE(flooding());
  manual.advance(5s);
  EXPECT_EQ(result_during_flood(late),
            AgentOutcome::failure("Antigravity did not exit cleanly after completing the task."));

  // Clears the first run's mark, so flooding() waits for the second agent.
  std::filesystem::remove(workspace / "flooding");
  StartedRun stopped = start(script, manual, {});
  ASSERT_TRUE(flooding());
  stopped.stop.send();
  EXPECT_EQ(result_during_flood(stopped), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(AntigravityDriverTest, AStopWhileAPermissionWaitsOnAFloodingAgent) {
  // The stop path answers the open request and cancels the session before
  // the agent floods on; it gets the interrupt's 750 ms.
  StartedRun run = start(acp().until_prompt() + tool_call() + permission("7") + flood(kUsage), manual, {});
  // The permission request reaches the listener and stays unanswered.
  ASSERT_TRUE(run.next_approval());
  ASSERT_TRUE(flooding());
  run.stop.send();
  ASSERT_TRUE(manual.wait_for_deadline(manual.now() + 750ms));
  manual.advance(750ms);
  EXPECT_EQ(result_during_flood(run), AgentOutcome::failure("Cancelled"));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(AntigravityDriverTest, Deadlines) {
  // Silence before the prompt: the start-up limit.
  const kit::Clock::Instant started = manual.now();
  StartedRun startup = start(AcpScript::initialize() + "hang\n", manual, {});
  // The initialize request goes unanswered, so the run waits on the 60 s start-up deadline.
  ASSERT_TRUE(manual.wait_for_deadline(started + 60s));
  manual.advance(59999ms);
  ASSERT_TRUE(manual.wait_for_deadline(started + 60s));
  EXPECT_FALSE(startup.finished());
  manual.advance(1ms);
  EXPECT_EQ(startup.result(), AgentOutcome::failure("Antigravity did not finish its ACP startup within 60 seconds."));

  // After the prompt only the task limit, counted from the initialize request.
  const kit::Clock::Instant begun = manual.now();
  // The prompt goes unanswered, so the run lasts until the 1800 s task limit; the 60 s start-up
  // limit has no effect once the prompt is sent.
  StartedRun task = start(acp().until_prompt() + "hang\n", manual, {});
  ASSERT_TRUE(manual.wait_for_deadline(begun + 1800s));
  manual.advance(1799999ms);
  ASSERT_TRUE(manual.wait_for_deadline(begun + 1800s));
  EXPECT_FALSE(task.finished());
  manual.advance(1ms);
  // The stop path gives the interrupted agent its time.
  ASSERT_TRUE(manual.wait_for_deadline(begun + 1800s + 750ms));
  manual.advance(750ms);
  // The failure names the task limit, not Cancelled, even though the stop path ran.
  EXPECT_EQ(task.result(), AgentOutcome::failure("Antigravity exceeded the supported 30-minute task duration."));
}

}  // namespace
}  // namespace tidewell::agents
