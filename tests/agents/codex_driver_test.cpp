/*
 * Runs a scripted fake agent that speaks the Codex app-server protocol through run_agent_task, and
 * checks the events it emits and the outcome it returns. The harness writes each case's script to
 * the workspace before starting, so looped cases run one after another. Every "expect" line in a
 * script must match, byte for byte, what the driver writes. The replies then drive the run:
 * handshake, turn, approvals, completion. Most runs use the real clock with kQuickStop; the
 * handshake deadline is stepped on the manual clock.
 */
#include "agents/codex_driver.h"

#include <gtest/gtest.h>

#include "run_harness.h"

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;

// The first event of every Codex run is a StatusEvent with this text, before any protocol traffic.
constexpr const char* kCodexStarting = "Starting Codex with workspace write access and on-request approvals";

// A notification line: it has no "id" member. `params` is spliced in raw, so it must already be
// JSON object text.
std::string notify(const std::string& method, const std::string& params) {
  return send(R"({"method":")" + method + R"(","params":)" + params + "}");
}
// `extra` must begin with a comma, as it follows the id member: item_started("c1",
// R"(,"command":"ls")") yields {"type":"commandExecution","id":"c1","command":"ls"}.
std::string item_started(const std::string& id, const std::string& extra = "") {
  return notify("item/started",
                R"({"threadId":"th","turnId":"tu","item":{"type":"commandExecution","id":")" + id + "\"" + extra + "}}");
}
// `id` is raw JSON text, so "0" sends the number 0. A quoted id would make it a string, which the
// driver must echo back as a string.
std::string approval_request(const std::string& id, const std::string& params) {
  return send(R"({"id":)" + id + R"(,"method":"item/commandExecution/requestApproval","params":)" + params + "}");
}

// Scripted Codex runs on a real clock, with no wait for the interrupt, so a
// failing run ends at once; a run that answers exits as soon as its input
// closes.
class CodexDriverTest : public FakeAgentRun {
 protected:
  // Blocks until the outcome arrives; result() allows up to 120 seconds.
  AgentOutcome outcome_of(AgentRunRequest r) { return start_run(std::move(r), system, kQuickStop).result(); }

  // An interrupt budget of 0 ms stops the driver from waiting for the agent to end its turn after
  // an interrupt, so failing cases finish without delay.
  static constexpr AgentTiming kQuickStop{.exit_after_answer = 60s, .interrupt = 0ms};
};

// The three cases cover the thread/start variants. With history and no model, nothing is added.
// Without history, "ephemeral":true is added, and a model of only spaces is dropped. A model " m "
// is trimmed and sent as "model":"m".
TEST_F(CodexDriverTest, WritesEachLineByteForByte) {
  struct Case {
    std::string name;
    bool history;
    std::optional<std::string> model;
    std::string thread_start_extra;
    std::string thread_result;
  };
  std::vector<Case> cases = {
      {"history kept, no model", true, std::nullopt, "", R"({"thread":{"id":"th"}})"},
      {"temporary, a blank model", false, "  ", R"("ephemeral":true,)", R"({"thread":{"id":"th","ephemeral":true}})"},
      {"a model with spaces around it", true, " m ", R"("model":"m",)", R"({"thread":{"id":"th","ephemeral":false}})"},
  };
  for (const auto& c : cases) {
    // The handshake's result for thread/start comes from the case, so the driver's acceptance of
    // each reply is also under test.
    AgentRunRequest r = request(codex().handshake(c.thread_result, c.thread_start_extra) +
                                CodexScript::message("done") + CodexScript::completed() + "read-to-end\n");
    r.save_agent_history = c.history;
    r.codex_model = c.model;
    StartedRun run = start_run(r, system, kQuickStop);
    auto first = run.next_event();
    // Streamed message pieces and the answer come only after this status; a missing or different
    // first event stops the case.
    ASSERT_TRUE(first && std::holds_alternative<StatusEvent>(*first)) << c.name;
    EXPECT_EQ(std::get<StatusEvent>(*first).text, kCodexStarting);
    EXPECT_EQ(run.result(), AgentOutcome::answer("done")) << c.name;
  }
}

// The server picks its own request ids: the number 0 and the string "x". The expect lines check
// that each response carries the same id, with its type kept, and the matching decision. The loop
// swaps which approval is declined.
TEST_F(CodexDriverTest, AnswersApprovalsUnderTheServersOwnIds) {
  const std::string params = R"({"threadId":"th","turnId":"tu","itemId":"c1"})";
  for (bool approve_first : {true, false}) {
    std::string first = approve_first ? "accept" : "decline";
    std::string second = approve_first ? "decline" : "accept";
    StartedRun run = start_run(
        request(codex().handshake() + item_started("c1", R"(,"command":"ls")") + approval_request("0", params) +
                "expect {\"id\":0,\"result\":{\"decision\":\"" + first + "\"}}\n" +
                send(R"({"id":"x","method":"item/fileChange/requestApproval","params":{"threadId":"th","turnId":"tu"}})") +
                "expect {\"id\":\"x\",\"result\":{\"decision\":\"" + second + "\"}}\n" + CodexScript::completed() +
                "read-to-end\n"),
        system, kQuickStop);
    auto command = run.answer_next_approval(approve_first);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->title, "Codex requests command approval");
    // Details are the request params pretty-printed with sorted keys. After them comes the item
    // that item_started recorded under the same id "c1", matched through itemId.
    EXPECT_EQ(command->details,
              "{\n  \"itemId\": \"c1\",\n  \"threadId\": \"th\",\n  \"turnId\": \"tu\"\n}\n\nProposed action:\n"
              "{\n  \"command\": \"ls\",\n  \"id\": \"c1\",\n  \"type\": \"commandExecution\"\n}");
    // This request has no itemId, so no earlier action is attached; only the title is checked.
    auto file_change = run.answer_next_approval(!approve_first);
    ASSERT_TRUE(file_change);
    EXPECT_EQ(file_change->title, "Codex requests file-change approval");
    // One declined action fails the run whatever its order, even though Codex then reports the
    // turn completed.
    EXPECT_EQ(run.result(), AgentOutcome::failure("A Codex action was denied; the task was not marked successful"));
  }
}

TEST_F(CodexDriverTest, EndsTurnsAsTheServerReportsThem) {
  const CodexScript s = codex();
  const std::string H = s.handshake();
  const std::string done = CodexScript::completed() + "read-to-end\n";
  std::string many_actions;
  // Thirty-two started actions fill the driver's limit. "a completed action frees its place" and
  // "a 33rd action" test either side of that bound.
  for (int i = 0; i < 32; ++i) many_actions += item_started("a" + std::to_string(i));
  struct Case {
    std::string name;
    std::string script;
    AgentOutcome outcome;
  };
  // The first ten cases end with a turn completion and yield an answer. The remaining cases end in
  // "hang", so the agent never finishes on its own and the driver's failure ends the run. Example:
  // "an error without details" has willRetry "yes" rather than true, so it counts as final, and
  // the absent error member is printed as null.
  std::vector<Case> cases = {
      {"two messages", H + CodexScript::message("a") + CodexScript::message("b") + done, AgentOutcome::answer("a\n\nb")},
      {"an empty first message adds no separator", H + CodexScript::message("") + CodexScript::message("b") + done,
       AgentOutcome::answer("b")},
      {"no message: the streamed output", H + CodexScript::delta("hel") + CodexScript::delta("lo") + done,
       AgentOutcome::answer("hello")},
      {"a delta before the turn is ignored",
       s.until_thread_start() + CodexScript::delta("early") + send(R"({"id":2,"result":{"thread":{"id":"th"}}})") +
           "expect " + s.turn_start() + "\n" + send(R"({"id":3,"result":{"turn":{"id":"tu"}}})") +
           CodexScript::delta("late") + done,
       AgentOutcome::answer("late")},
      {"turn/started before the answer, same id",
       s.until_turn_start() + notify("turn/started", R"({"threadId":"th","turn":{"id":"tu"}})") +
           send(R"({"id":3,"result":{"turn":{"id":"tu"}}})") + CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},
      {"an error that will be retried", H + notify("error", R"({"threadId":"th","willRetry":true,"error":{}})") +
                                            CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},
      {"notifications of another thread",
       H + notify("error", R"({"threadId":"other"})") +
           notify("turn/completed", R"({"threadId":"other","turn":{"id":"tu","status":"failed"}})") +
           CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},
      {"a completed action frees its place",
       H + many_actions +
           notify("item/completed", R"({"threadId":"th","item":{"type":"commandExecution","id":"a0"}})") +
           item_started("b") + CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},
      {"a withdrawn approval is no longer pending",
       H + approval_request("5", R"({"threadId":"th","turnId":"tu"})") +
           notify("serverRequest/resolved", R"({"threadId":"th","requestId":5})") + CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},
      {"other methods are ignored", H + notify("thread/status/changed", "{}") + send("[1]") + send("\"text\"") +
                                        CodexScript::message("ok") + done,
       AgentOutcome::answer("ok")},

      {"a rejected request", "expect " + CodexScript::initialize() + "\n" + send(R"({"id":1,"error":{"code":-1}})") + "hang\n",
       AgentOutcome::failure(R"(Codex rejected the request: {"code":-1})")},
      {"an id as text", "expect " + CodexScript::initialize() + "\n" + send(R"({"id":"1","result":{}})") + "hang\n",
       AgentOutcome::failure("Codex replied with an unexpected request ID")},
      {"an id as a fraction", "expect " + CodexScript::initialize() + "\n" + send(R"({"id":1.0,"result":{}})") + "hang\n",
       AgentOutcome::failure("Codex replied with an unexpected request ID")},
      {"a second answer to turn/start", H + send(R"({"id":3,"result":{}})") + "hang\n",
       AgentOutcome::failure("Codex replied with an unexpected request ID")},
      {"a response with id 4", H + send(R"({"id":4,"result":{}})") + "hang\n",
       AgentOutcome::failure("Codex sent an unexpected protocol response")},
      {"no thread id", s.until_thread_start() + send(R"({"id":2,"result":{"thread":{"id":""}}})") + "hang\n",
       AgentOutcome::failure("Codex did not return a thread ID")},
      {"no turn id", s.until_turn_start() + send(R"({"id":3,"result":{"turn":{}}})") + "hang\n",
       AgentOutcome::failure("Codex did not return a turn ID")},
      {"turn/started before the answer, another id",
       s.until_turn_start() + notify("turn/started", R"({"threadId":"th","turn":{"id":"t0"}})") +
           send(R"({"id":3,"result":{"turn":{"id":"tu"}}})") + "hang\n",
       AgentOutcome::failure("Codex returned a mismatched turn ID")},
      {"a second turn", H + notify("turn/started", R"({"threadId":"th","turn":{"id":"t2"}})") + "hang\n",
       AgentOutcome::failure("Codex started an unexpected turn")},
      {"an error", H + notify("error", R"({"threadId":"th","willRetry":false,"error":{"message":"boom"}})") + "hang\n",
       AgentOutcome::failure(R"(Codex error: {"message":"boom"})")},
      {"an error without details", H + notify("error", R"({"willRetry":"yes"})") + "hang\n",
       AgentOutcome::failure("Codex error: null")},
      {"a 33rd action", H + many_actions + item_started("a0") + "hang\n",
       AgentOutcome::failure("Codex started too many simultaneous actions")},
      {"a completion without thread", H + notify("turn/completed", R"({"turn":{"id":"tu","status":"completed"}})") + "hang\n",
       AgentOutcome::failure("Codex completed an unexpected turn")},
      {"a completion before the turn's answer",
       s.until_turn_start() + notify("turn/completed", R"({"threadId":"th","turn":{"id":"tu","status":"completed"}})") +
           "hang\n",
       AgentOutcome::failure("Codex completed an unexpected turn")},
      {"a failed turn",
       H + notify("turn/completed", R"({"threadId":"th","turn":{"id":"tu","status":"failed","error":{"message":"x"}}})") +
           "hang\n",
       AgentOutcome::failure(R"(Codex task "failed": {"message":"x"})")},
      {"a turn without status", H + notify("turn/completed", R"({"threadId":"th","turn":{"id":"tu"}})") + "hang\n",
       AgentOutcome::failure("Codex task null: null")},
      {"an approval left open", H + approval_request("1", R"({"threadId":"th","turnId":"tu"})") + CodexScript::completed() + "hang\n",
       AgentOutcome::failure("Codex completed with unresolved approvals")},
      {"an approval before the turn",
       s.until_thread_start() + approval_request("0", R"({"threadId":"th"})") + "hang\n",
       AgentOutcome::failure("Unsupported or out-of-scope Codex request: item/commandExecution/requestApproval")},
      {"an approval of another turn", H + approval_request("0", R"({"threadId":"th","turnId":"t9"})") + "hang\n",
       AgentOutcome::failure("Unsupported or out-of-scope Codex request: item/commandExecution/requestApproval")},
      {"an approval of an action too large to show",
       H + item_started("big", R"(,"command":")" + std::string(40000, 'c') + "\"") +
           approval_request("0", R"({"threadId":"th","turnId":"tu","itemId":"big"})") + "hang\n",
       AgentOutcome::failure("The requested action is too large to review safely in the local approval window")},
  };
  // Each case is a separate run; a mismatch names the case.
  for (const auto& c : cases) EXPECT_EQ(outcome_of(request(c.script)), c.outcome) << c.name;

  // Another request of the server is answered before the run fails; the agent
  // notes the answer and then ends its turn on the interrupt, so the run
  // cannot end it before the note is written.
  constexpr AgentTiming kAwaitInterrupt{.exit_after_answer = 60s, .interrupt = 60s};
  // An unsupported server request (id 9) gets JSON-RPC error -32601 under its own id. The script
  // then records a file and waits for the interrupt with the driver's fixed id. It then reports
  // the turn interrupted.
  const std::string refused =
      H + send(R"({"id":9,"method":"item/tool/call","params":{}})") +
      R"(expect {"error":{"code":-32601,"message":"Tidewell cannot handle this server request"},"id":9})" + "\n" +
      "record " + (workspace / "refused").string() + "\nexpect " + CodexScript::interrupt() + "\n" +
      CodexScript::completed("interrupted") + "hang\n";
  EXPECT_EQ(start_run(request(refused), system, kAwaitInterrupt).result(),
            AgentOutcome::failure("Unsupported or out-of-scope Codex request: item/tool/call"));
  // The file exists only if the driver waited for the interrupt instead of ending the agent right
  // after replying.
  EXPECT_TRUE(std::filesystem::exists(workspace / "refused"));
  // No agent process outlives the run.
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(CodexDriverTest, WithoutHistoryATemporaryThreadMustBeConfirmed) {
  // A reply without "ephemeral", or with the string "true" rather than the boolean, must fail
  // before turn/start is written. The script never expects turn/start.
  for (const std::string thread : {R"({"thread":{"id":"th"}})", R"({"thread":{"id":"th","ephemeral":"true"}})"}) {
    AgentRunRequest r = request(codex().until_thread_start(R"("ephemeral":true,)") + send(R"({"id":2,"result":)" +
                                thread + "}") + "hang\n");
    r.save_agent_history = false;
    EXPECT_EQ(outcome_of(r), AgentOutcome::failure("Codex did not confirm a temporary session. Nothing was submitted; "
                                                   "update Codex before disabling agent history."));
  }
}

// On the manual clock, wait_for_deadline shows that the run is waiting for start + 60 s. One
// millisecond short it is still running; reaching the deadline fails it.
TEST_F(CodexDriverTest, TheHandshakeHas60Seconds) {
  const kit::Clock::Instant start = manual.now();
  StartedRun run = start_run(request(codex().until_thread_start() + "hang\n"), manual, {});
  ASSERT_TRUE(manual.wait_for_deadline(start + 60s));
  manual.advance(59999ms);
  ASSERT_TRUE(manual.wait_for_deadline(start + 60s));
  EXPECT_FALSE(run.finished());
  manual.advance(1ms);
  EXPECT_EQ(run.result(), AgentOutcome::failure("Codex did not finish its startup handshake within 60 seconds"));
}

TEST_F(CodexDriverTest, ClosedApprovalControls) {
  // Closed while an approval waits.
  StartedRun waiting = start_run(
      request(codex().handshake() + approval_request("1", R"({"threadId":"th","turnId":"tu"})") + "hang\n"), system,
      kQuickStop);
  // Events are drained until the approval shows the driver is waiting for an answer.
  while (auto event = waiting.next_event()) {
    if (std::holds_alternative<ApprovalEvent>(*event)) break;
  }
  // Dropping the sender closes the driver's answer channel while it waits.
  waiting.answers.reset();
  EXPECT_EQ(waiting.result(), AgentOutcome::failure("Approval controls closed while Codex was waiting"));

  // Closed from the start: the run goes on until an approval is needed.
  AgentRunRequest r = request(codex().handshake() + CodexScript::delta("working") +
                              approval_request("1", R"({"threadId":"th","turnId":"tu"})") + "hang\n");
  // Channels are built here, not through start_run, so the answers sender can be closed before the
  // run begins. The run then executes synchronously on this thread.
  auto [events_out, events] = kit::make_channel<AgentEvent>(kAgentEventCapacity);
  auto [answers, answers_in] = kit::make_channel<model::ApprovalAnswer>(kApprovalAnswerCapacity);
  auto [stop, stop_in] = kit::make_stop_signal();
  answers.reset();
  AgentOutcome outcome = run_agent_task(r, std::move(events_out), std::move(answers_in), std::move(stop_in), system,
                                        kQuickStop);
  // A closed answer channel does not fail the run at once, only when an approval is needed.
  EXPECT_EQ(outcome, AgentOutcome::failure("Codex needs local approval, but approval controls are unavailable"));
  std::vector<std::string> output;
  // The run has returned, so try_receive drains everything it emitted without waiting.
  while (auto event = events.try_receive()) {
    if (auto* piece = std::get_if<OutputEvent>(&*event)) output.push_back(piece->text);
  }
  // The delta written before the approval still reached the output, so work went on until approval
  // was required.
  EXPECT_EQ(output, std::vector<std::string>{"working"});
}

}  // namespace
}  // namespace tidewell::agents
