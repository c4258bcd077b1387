/*
 * Tests reading and writing an agent's JSON stream, one message per line. Output lines reach
 * read_agent_message through the run's stream channel, which also carries standard-error chunks
 * and an end marker. Each read returns one message, or the failure that ends reading, with the
 * standard error gathered before the end of output. The messages helper spawns the fake agent and
 * reads until the first failure, so each case lists messages and then that failure. Other tests
 * cover the 2 MiB line limit, the 32768-byte standard-error cap, compact writes, closed or broken
 * input, and stops during blocked waits.
 */
#include "agents/agent_stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "agents/agent_launch.h"
#include "support/fake_agent/fake_agent_files.h"

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

const std::string kExited = "Agent exited before reporting a completed task";
const std::string kInvalid = "Agent emitted an invalid protocol message";

class AgentStreamTest : public ::testing::Test {
 protected:
  // On a failed spawn the EXPECT records the failure and an empty AgentRun is returned.
  AgentRun spawn(const std::string& script) {
    testing::write_whole_file(workspace / "fake-agent.script", script);
    AgentRunRequest request;
    request.executable = TIDEWELL_FAKE_AGENT;
    request.workspace = workspace.path();
    auto run = spawn_agent(request);
    EXPECT_TRUE(run.ok()) << run.error();
    return run.ok() ? std::move(run).value() : AgentRun();
  }

  // Every message the agent of `script` sends, as compact JSON, and then the
  // failure that ended reading, after "failure: ".
  std::vector<std::string> messages(const std::string& script) {
    AgentRun run = spawn(script);
    std::vector<std::string> seen;
    // Reading always ends in a failure (kExited once output ends), so the loop stops at the first
    // error.
    for (;;) {
      auto message = read_agent_message(run, {});
      if (!message.ok()) {
        seen.push_back("failure: " + message.error());
        return seen;
      }
      seen.push_back(message->dump());
    }
  }

  TempFolder workspace;
};

// nested(2) is "[[]]": depth opening brackets followed by depth closing ones.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(AgentStreamTest, TurnsOutputLinesIntoMessages) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> expected;
  };
  // Lines that are only whitespace are skipped, but a byte-order mark before a value makes the
  // line invalid; nesting is accepted to 127 levels and refused at 128, for arrays and objects
  // alike.
  std::vector<Case> cases = {
      {"an object, then an array", "send {}\nsend [1]\n", {"{}", "[1]", "failure: " + kExited}},
      {"blank and carriage-return lines are skipped",
       "send-raw \\n   \\n\\r\\n\\t\\r\\n\\xe3\\x80\\x80\\n\nsend-raw {\"a\":1}\\r\\n\n",
       {"{\"a\":1}", "failure: " + kExited}},
      {"spaces around a value", "send-raw  \\t{\"a\" : [true, null]} \\r\\n\n", {"{\"a\":[true,null]}", "failure: " + kExited}},
      {"a last line without newline", "send-raw {\"last\":1}\n", {"{\"last\":1}", "failure: " + kExited}},
      {"two values on one line", "send {} {}\n", {"failure: " + kInvalid}},
      {"not JSON", "send hello\n", {"failure: " + kInvalid}},
      {"a byte-order mark", "send-raw \\xef\\xbb\\xbf{}\\n\n", {"failure: " + kInvalid}},
      {"127 levels", "send " + nested(127) + "\n", {nested(127), "failure: " + kExited}},
      {"128 levels", "send " + nested(128) + "\n", {"failure: " + kInvalid}},
      {"128 levels of objects", "send " + [] {
         std::string text;
         for (int i = 0; i < 128; ++i) text += "{\"a\":";
         return text + "1" + std::string(128, '}');
       }() + "\n",
       {"failure: " + kInvalid}},
      {"invalid UTF-8", "send {}\nsend-raw \"\\xff\"\\n\nsend {}\n", {"{}", "failure: Agent output is not UTF-8"}},
      {"invalid UTF-8 in a last line without newline", "send-raw \"\\xc3\"\n",
       {"failure: Agent output is not UTF-8"}},
      {"a silent agent", "exit 0\n", {"failure: " + kExited}},
      {"an agent that closes its output and goes on", "close-stdout\nsleep 10\nexit 3\n", {"failure: " + kExited}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages(c.script), c.expected) << c.name;
  }
}

TEST_F(AgentStreamTest, AcceptsLinesUpTo2MiBWithTheirNewline) {
  // A JSON string of 'a's whose line, quotes and newline included, has the
  // given length.
  auto line_of = [](std::size_t length) {
    // fill-out writes length-3 bytes; with the two quotes and the newline the line is exactly
    // `length` bytes, so 2097152 yields a string of 2097149 a's.
    return "send-raw \"\nfill-out " + std::to_string(length - 3) + "\nsend-raw \"\\n\n";
  };
  auto at_limit = messages(line_of(2097152));
  ASSERT_EQ(at_limit.size(), 2u);
  EXPECT_EQ(at_limit[0], "\"" + std::string(2097149, 'a') + "\"");
  EXPECT_EQ(at_limit[1], "failure: " + kExited);

  const std::vector<std::string> too_long = {"failure: Agent protocol message exceeded 2 MiB"};
  // One byte more fails, and so does 3 MiB of output without a newline, whether the agent then
  // exits or hangs.
  EXPECT_EQ(messages(line_of(2097153)), too_long);
  EXPECT_EQ(messages("fill-out 3145728\nexit 0\n"), too_long);
  // The limit also ends a line that never ends while the agent keeps running.
  EXPECT_EQ(messages("fill-out 3145728\nhang\n"), too_long);
}

// Runs the real standard-error reader of an agent into a stream of its own
// and reads messages from it once it has delivered everything.
TEST_F(AgentStreamTest, KeepsTheFirst32768BytesOfStandardError) {
  // Standard error starts with a newline and " first ", 8 bytes, then 40000 e's; only the first
  // 32768 bytes are kept, which is those 8 bytes plus 32760 e's.
  testing::write_whole_file(workspace / "fake-agent.script", "err-raw \\n first \nfill-err 40000\nexit 0\n");
  platform::ProcessCommand command;
  command.executable = TIDEWELL_FAKE_AGENT;
  command.working_folder = workspace.path();
  auto tree = supervise_in_job(command);
  ASSERT_TRUE(tree.ok()) << tree.error();
  auto error = (*tree)->take_error();

  AgentRun run;
  auto channel = kit::make_channel<AgentStreamItem>(kAgentStreamCapacity);
  run.stream = std::move(channel.second);
  // The pump copies the child's standard error into the channel until the pipe closes, so after
  // join the stream holds everything it will get.
  std::jthread pump([&](std::stop_token stop) { pump_agent_stderr(*error, std::move(channel.first), stop); });
  pump.join();
  auto message = read_agent_message(run, {});
  ASSERT_FALSE(message.ok());
  std::string kept = "\n first " + std::string(32768 - 8, 'e');
  // The failure text carries the kept standard error trimmed of surrounding whitespace, while
  // stderr_text keeps it untrimmed.
  EXPECT_EQ(message.error(), kExited + ": first " + std::string(32768 - 8, 'e'));
  EXPECT_EQ(run.stderr_text, kept);
}

TEST_F(AgentStreamTest, StandardErrorAfterTheEndOfOutputIsNotPartOfTheFailure) {
  AgentRun run;
  auto channel = kit::make_channel<AgentStreamItem>(kAgentStreamCapacity);
  run.stream = std::move(channel.second);
  // Whitespace around the text, including a non-ASCII space, is trimmed from the failure; the
  // chunk sent after StdoutEnd is not added.
  channel.first.send(StderrChunk{" \xE2\x80\x83 disk full \n"});
  channel.first.send(StdoutEnd{});
  channel.first.send(StderrChunk{"later"});
  auto message = read_agent_message(run, {});
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error(), kExited + ": disk full");

  AgentRun failed;
  auto failing = kit::make_channel<AgentStreamItem>(kAgentStreamCapacity);
  failed.stream = std::move(failing.second);
  failing.first.send(StderrChunk{"noise"});
  // A StdoutEnd that carries an error text becomes the failure itself, and standard error is not
  // appended to it.
  failing.first.send(StdoutEnd{"Agent output failed: Input/output error"});
  EXPECT_EQ(read_agent_message(failed, {}).error(), "Agent output failed: Input/output error");
}

TEST(AgentStderrText, KeepsWholeCharactersOfTheFirstBytesOnly) {
  struct Case {
    std::string before;
    std::string chunk;
    std::string after;
  };
  // almost is one byte short of the cap: a one-byte character still fits and a two-byte one is
  // dropped whole. In the last case 32766 bytes plus é fill exactly 32768, so "!" is dropped.
  std::string almost(32767, 'x');
  std::vector<Case> cases = {
      {"", "abc", "abc"},
      {almost, "yz", almost + "y"},
      {almost, "\xC3\xA9", almost},  // é does not fit in one byte
      {almost + "y", "more", almost + "y"},
      {std::string(32766, 'x'), "\xC3\xA9!", std::string(32766, 'x') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string text = c.before;
    add_agent_stderr(text, c.chunk);
    EXPECT_EQ(text, c.after) << c.chunk;
  }
}

TEST_F(AgentStreamTest, WritesCompactLinesWithSortedMembers) {
  AgentRun run = spawn("expect {\"a\":[1,\"\\u0001\"],\"b\":\"é\\\"\",\"c\":{\"y\":null,\"z\":2.5}}\nsend {\"ok\":true}\n");
  nlohmann::json message = {{"c", {{"z", 2.5}, {"y", nullptr}}}, {"b", "é\""}, {"a", {1, "\x01"}}};
  auto written = write_agent_message(run, message, {});
  ASSERT_TRUE(written.ok()) << written.error();
  auto answer = read_agent_message(run, {});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(), "{\"ok\":true}");
}

TEST_F(AgentStreamTest, WritingFailsOnceTheInputIsClosedOrTheAgentHasGone) {
  AgentRun run = spawn("hang\n");
  // Resetting the input end makes the write fail at once with a fixed text.
  run.input.reset();
  auto closed = write_agent_message(run, {{"a", 1}}, {});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "Agent input is closed");

  AgentRun gone = spawn("exit 0\n");
  auto waited = gone.child->wait(60s);
  ASSERT_TRUE(waited.ok());
  // Once the agent has exited, its input pipe has no reader, so the write fails with the
  // broken-pipe error instead of blocking.
  ASSERT_EQ(waited->end, platform::WaitOutcome::End::exited);
  auto failed = write_agent_message(gone, {{"a", 1}}, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Agent input failed: Broken pipe");
}

TEST_F(AgentStreamTest, AStopEndsWaitsOnAnAgentThatNeitherReadsNorWrites) {
  // Each stop comes while its wait is under way: the write on the full pipe,
  // the read on the empty stream.
  AgentRun run = spawn("hang\n");
  auto end_waits = [&] { run.child->kill_tree(); };
  std::stop_source write_stop;
  // 200 KiB is more than a pipe holds while a hanging agent reads nothing, so this write blocks
  // until the stop comes.
  std::string text(200 * 1024, 'x');
  auto written = testing::stop_while_waiting(
      write_stop, [&] { return write_agent_message(run, text, write_stop.get_token()); }, end_waits);
  EXPECT_TRUE(written.asleep && written.in_time);
  ASSERT_FALSE(written.result.ok());
  // A stopped wait returns the fixed kAgentWaitStopped text rather than a pipe error.
  EXPECT_EQ(written.result.error(), kAgentWaitStopped);
  std::stop_source read_stop;
  auto read = testing::stop_while_waiting(
      read_stop, [&] { return read_agent_message(run, read_stop.get_token()); }, end_waits);
  EXPECT_TRUE(read.asleep && read.in_time);
  ASSERT_FALSE(read.result.ok());
  EXPECT_EQ(read.result.error(), kAgentWaitStopped);
  // Release ends the hung agent and leaves no child process behind.
  release_agent_run(run);
  EXPECT_EQ(testing::child_count(), 0);
}

}  // namespace
}  // namespace tidewell::agents
