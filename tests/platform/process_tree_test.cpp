/*
 * Tests ProcessTree, which starts a command and owns the whole tree of processes under it. Most
 * tests run the fake agent with a script written by fake() into a TempFolder, using steps such as
 * record, spawn, hang, exit and kill; start() unwraps the result and fails the test on error. The
 * cases cover exactly what the child receives, starts that fail, how an end is reported, wait
 * limits and stops, ending the tree through kill_tree or by destroying the ProcessTree, and the
 * input, output and error pipes taken from it.
 */
#include "platform/process_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "support/fake_agent/fake_agent_files.h"

namespace tidewell::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

class ProcessTreeTest : public ::testing::Test {
 protected:
  // A command that runs the fake agent with `script` in the temporary folder.
  ProcessCommand fake(const std::string& script) {
    // The script always goes to the fixed name fake-agent.script, and the command's working folder
    // is the folder that holds it; fake sets no arguments.
    testing::write_whole_file(folder / "fake-agent.script", script);
    ProcessCommand command;
    command.executable = TIDEWELL_FAKE_AGENT;
    command.working_folder = folder.path();
    return command;
  }

  std::unique_ptr<ProcessTree> start(const ProcessCommand& command) {
    auto tree = ProcessTree::start(command);
    EXPECT_TRUE(tree.ok()) << tree.error();
    // A failed start gives null after the failure is recorded, so callers ASSERT_TRUE(tree) before
    // using it.
    return tree.ok() ? std::move(tree.value()) : nullptr;
  }

  static ExitStatus wait_for_exit(ProcessTree& tree) {
    // Waits at most 60s; a failed wait fails the test and gives a default ExitStatus, and any end
    // other than an exit fails the EXPECT below.
    auto outcome = tree.wait(60s);
    if (!outcome.ok()) {
      ADD_FAILURE() << outcome.error();
      return {};
    }
    EXPECT_EQ(outcome->end, WaitOutcome::End::exited);
    return outcome->status;
  }

  TempFolder folder;
};

TEST_F(ProcessTreeTest, ChildGetsExactArgumentsEnvironmentFolderAndOnlyThreeDescriptors) {
  ::setenv("TIDEWELL_TEST_REMOVED", "x", 1);
  ::setenv("TIDEWELL_TEST_REPLACED", "old", 1);
  // The record step writes the agent's pid, arguments, working folder, open descriptors and
  // environment for the checks below.
  auto command = fake("record " + (folder / "record").string() + "\n");
  // A space, an empty string and quotes must arrive unchanged, after the executable path as the
  // first argument.
  command.arguments = {"one", "two words", "", "--flag=\"quoted\""};
  command.remove_environment = {"TIDEWELL_TEST_REMOVED"};
  command.set_environment = {{"TIDEWELL_TEST_REPLACED", "new"}, {"TIDEWELL_TEST_ADDED", "1"}};
  auto tree = start(command);
  ASSERT_TRUE(tree);
  EXPECT_EQ(wait_for_exit(*tree), (ExitStatus{false, 0}));

  auto record = testing::read_agent_record(folder / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, tree->pid());
  EXPECT_EQ(record->args, (std::vector<std::string>{TIDEWELL_FAKE_AGENT, "one", "two words", "", "--flag=\"quoted\""}));
  EXPECT_EQ(record->cwd, folder.path().string());
  // Only descriptors 0, 1 and 2 are open in the child: none of this process's other descriptors
  // reach it.
  EXPECT_EQ(record->fds, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(record->variable("TIDEWELL_TEST_REMOVED"));
  EXPECT_EQ(record->variable("TIDEWELL_TEST_REPLACED"), "new");
  EXPECT_EQ(record->variable("TIDEWELL_TEST_ADDED"), "1");
  // Variables that are neither removed nor set pass through from this process; PATH is checked as
  // one of them.
  EXPECT_EQ(record->variable("PATH"), std::string(::getenv("PATH")));
  ::unsetenv("TIDEWELL_TEST_REMOVED");
  ::unsetenv("TIDEWELL_TEST_REPLACED");
}

TEST_F(ProcessTreeTest, FailedStartsLeaveNoProcessBehind) {
  testing::write_whole_file(folder / "not-executable", "#!/bin/sh\n");
  ::chmod((folder / "not-executable").c_str(), 0644);
  struct Case {
    std::string executable;
    std::string folder;
    std::string reason;
  };
  // Each failure reports the system's error text. A relative executable is refused with its own
  // message, and a folder given as the executable gives Permission denied.
  std::vector<Case> cases = {
      {(folder / "missing").string(), "", "No such file or directory"},
      {"fake_agent", "", "Executable path is not absolute"},
      {(folder / "not-executable").string(), "", "Permission denied"},
      {folder.path().string(), "", "Permission denied"},
      {TIDEWELL_FAKE_AGENT, (folder / "no-such-folder").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    ProcessCommand command;
    command.executable = c.executable;
    command.working_folder = c.folder;
    auto tree = ProcessTree::start(command);
    ASSERT_FALSE(tree.ok()) << c.executable;
    EXPECT_EQ(tree.error(), c.reason) << c.executable;
    // A child count of zero shows that no half-started process stays behind after a failed start.
    EXPECT_EQ(testing::child_count(), 0) << c.executable;
  }
}

TEST_F(ProcessTreeTest, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    ExitStatus status;
    std::string text;
  };
  // "kill N" makes the agent end by signal N, reported as {true, N}; "exit N" gives {false, N}.
  std::vector<Case> cases = {
      {"exit 0\n", {false, 0}, "exit code: 0"},
      {"exit 3\n", {false, 3}, "exit code: 3"},
      {"kill 9\n", {true, 9}, "signal: 9 (SIGKILL)"},
      {"kill 15\n", {true, 15}, "signal: 15 (SIGTERM)"},
      // SIGPIPE is ignored in this process but not in its children.
      {"kill 13\n", {true, 13}, "signal: 13 (SIGPIPE)"},
  };
  for (const auto& c : cases) {
    auto tree = start(fake(c.script));
    ASSERT_TRUE(tree);
    ExitStatus status = wait_for_exit(*tree);
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(exit_status_text(status), c.text);
    // Asking again answers the same at once.
    auto again = tree->wait(0ms);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->status, c.status);
  }
}

TEST(ExitStatusText, NamesRealTimeSignalsToo) {
  // Real-time signals are named relative to SIGRTMIN, since SIGRTMIN is read at run time, not
  // fixed.
  EXPECT_EQ(exit_status_text({true, SIGRTMIN + 2}), "signal: " + std::to_string(SIGRTMIN + 2) + " (SIGRTMIN+2)");
}

// The child has a process group and session of its own: signalling its
// whole group ("kill 0" in a script) cannot reach the receiver.
TEST_F(ProcessTreeTest, TheChildsGroupSignalsStayInsideTheTree) {
  // Static, so the capture-free lambda can reach it. The handler only sets the flag, so a SIGTERM
  // that reached this process would show up as terminated being true instead of ending the test
  // run; the old handler is put back at the end.
  static std::atomic<bool> terminated = false;
  struct sigaction handler {};
  struct sigaction before {};
  handler.sa_handler = [](int) { terminated = true; };
  ::sigaction(SIGTERM, &handler, &before);

  ProcessCommand command;
  command.executable = "/bin/sh";
  command.arguments = {"-c", "kill -TERM 0"};
  command.null_input = true;
  auto tree = start(command);
  ASSERT_TRUE(tree);
  // The shell is ended by its own group signal, which shows the signal was sent and reached the
  // shell.
  EXPECT_EQ(wait_for_exit(*tree), (ExitStatus{true, SIGTERM}));
  EXPECT_FALSE(terminated);
  ::sigaction(SIGTERM, &before, nullptr);
}

TEST_F(ProcessTreeTest, WaitEndsAtItsLimitOrAtAStop) {
  auto tree = start(fake("hang\n"));
  ASSERT_TRUE(tree);
  // A 1ms wait on an agent that hangs returns timed_out as a result, not as an error.
  auto timed_out = tree->wait(1ms);
  ASSERT_TRUE(timed_out.ok());
  EXPECT_EQ(timed_out->end, WaitOutcome::End::timed_out);

  std::stop_source stop;
  auto stopped = testing::stop_while_waiting(
      stop, [&] { return tree->wait(std::chrono::hours(1), stop.get_token()); }, [&] { tree->kill_tree(); });
  EXPECT_TRUE(stopped.asleep && stopped.in_time);
  ASSERT_TRUE(stopped.result.ok());
  EXPECT_EQ(stopped.result->end, WaitOutcome::End::stopped);
}

// Two grandchildren, one started through spawn and one through spawn-setsid; each writes its pid
// to the file named by its placeholder.
const std::string kGrandchildren =
    "spawn PLAIN\n"
    "spawn-setsid DAEMON\n";

std::string with_pid_files(std::string script, const TempFolder& folder) {
  for (const char* name : {"PLAIN", "DAEMON"}) {
    // Replaces the first occurrence of each placeholder with a path in the folder; each name must
    // appear in the script, as it does in kGrandchildren.
    script.replace(script.find(name), std::string(name).size(), (folder / name).string());
  }
  return script;
}

TEST_F(ProcessTreeTest, ReleaseEndsBackgroundDescendantsEvenAfterTheChildExited) {
  auto tree = start(fake(with_pid_files(kGrandchildren + "exit 0\n", folder)));
  ASSERT_TRUE(tree);
  int plain = testing::wait_for_pid_file(folder / "PLAIN");
  int daemon = testing::wait_for_pid_file(folder / "DAEMON");
  ASSERT_GT(plain, 0);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(wait_for_exit(*tree), (ExitStatus{false, 0}));
  // The grandchildren outlive the child's own exit, so only the release below can end them.
  EXPECT_FALSE(testing::process_gone(plain));
  EXPECT_FALSE(testing::process_gone(daemon));

  tree.reset();
  // Release returns only when the whole tree has been reaped.
  EXPECT_TRUE(testing::process_gone(plain));
  EXPECT_TRUE(testing::process_gone(daemon));
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ProcessTreeTest, KillEndsTheWholeTreeOfARunningChild) {
  auto tree = start(fake(with_pid_files(kGrandchildren + "hang\n", folder)));
  ASSERT_TRUE(tree);
  int plain = testing::wait_for_pid_file(folder / "PLAIN");
  int daemon = testing::wait_for_pid_file(folder / "DAEMON");
  ASSERT_GT(plain, 0);
  ASSERT_GT(daemon, 0);

  tree->kill_tree();
  EXPECT_EQ(wait_for_exit(*tree), (ExitStatus{true, SIGKILL}));
  // The grandchildren may take a moment to go after kill_tree, hence eventually; the child itself
  // was already reaped by the wait.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(plain) && testing::process_gone(daemon); }));
  tree.reset();
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(ProcessTreeTest, TreesStartedSideBySideEndOnTheirOwn) {
  // A tree's supervisor must keep none of its owner's descriptors (its own
  // control pipe or another tree's), or a release would wait for it in vain
  // and leave the tree behind.
  auto first = start(fake(with_pid_files(kGrandchildren + "record " + (folder / "record").string() + "\nhang\n", folder)));
  ASSERT_TRUE(first);
  int plain = testing::wait_for_pid_file(folder / "PLAIN");
  int daemon = testing::wait_for_pid_file(folder / "DAEMON");
  auto first_record = testing::read_agent_record(folder / "record");
  ASSERT_GT(plain, 0);
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(first_record);
  TempFolder other;
  testing::write_whole_file(other / "fake-agent.script", "record " + (other / "record").string() + "\nhang\n");
  ProcessCommand second_command;
  second_command.executable = TIDEWELL_FAKE_AGENT;
  second_command.working_folder = other.path();
  auto second = start(second_command);
  ASSERT_TRUE(second);
  auto second_record = testing::read_agent_record(other / "record");
  ASSERT_TRUE(second_record);
  // The second tree's child sees only 0, 1 and 2 while the first tree is still alive.
  EXPECT_EQ(second_record->fds, (std::vector<int>{0, 1, 2}));

  first.reset();
  EXPECT_TRUE(testing::process_gone(first_record->pid));
  EXPECT_TRUE(testing::process_gone(plain));
  EXPECT_TRUE(testing::process_gone(daemon));
  // Releasing the first tree leaves the second one running.
  EXPECT_FALSE(testing::process_gone(second_record->pid));
  second.reset();
  EXPECT_TRUE(testing::process_gone(second_record->pid));
}

TEST_F(ProcessTreeTest, WritingToAChildThatHasGoneFailsWithoutEndingThisProcess) {
  auto tree = start(fake("exit 0\n"));
  ASSERT_TRUE(tree);
  auto input = tree->take_input();
  ASSERT_TRUE(input);
  // The input is handed out once; a second take gives null.
  EXPECT_FALSE(tree->take_input());
  wait_for_exit(*tree);
  auto written = input->write_all("hello\n", {});
  ASSERT_FALSE(written.ok());
  // The write fails with "Broken pipe" as an error value, and this process keeps running.
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST_F(ProcessTreeTest, AStopEndsAWriteToAChildThatNeverReads) {
  auto tree = start(fake("hang\n"));
  ASSERT_TRUE(tree);
  auto input = tree->take_input();
  std::stop_source stop;
  std::string big(4 << 20, 'x');  // far more than a pipe holds
  auto written = testing::stop_while_waiting(
      stop, [&] { return input->write_all(big, stop.get_token()); }, [&] { tree->kill_tree(); });
  EXPECT_TRUE(written.asleep && written.in_time);
  ASSERT_TRUE(written.result.ok()) << written.result.error();
  // The write is ok but false once stopped: the data was not all written.
  EXPECT_FALSE(*written.result);
}

TEST_F(ProcessTreeTest, ReadsOutputToItsEndAndStopsAReadThatGetsNothing) {
  auto tree = start(fake("send-raw hello\nerr oops\nexit 0\n"));
  ASSERT_TRUE(tree);
  // read gives an optional count: 0 means the end of the output, and no value means the read was
  // stopped.
  auto read_all = [](PipeReader& reader) {
    std::string text;
    char buffer[16];
    for (;;) {
      auto n = reader.read(buffer, {});
      EXPECT_TRUE(n.ok() && n->has_value());
      if (!n.ok() || !n->has_value() || **n == 0) return text;
      text.append(buffer, **n);
    }
  };
  // send-raw writes "hello" with no newline, and err writes "oops\n" to the error pipe.
  EXPECT_EQ(read_all(*tree->take_output()), "hello");
  EXPECT_EQ(read_all(*tree->take_error()), "oops\n");

  auto silent = start(fake("hang\n"));
  ASSERT_TRUE(silent);
  auto output = silent->take_output();
  // The stop comes while the read waits.
  std::stop_source stop;
  char buffer[16];
  auto n = testing::stop_while_waiting(
      stop, [&] { return output->read(buffer, stop.get_token()); }, [&] { silent->kill_tree(); });
  EXPECT_TRUE(n.asleep && n.in_time);
  ASSERT_TRUE(n.result.ok());
  EXPECT_FALSE(n.result->has_value());
}

TEST_F(ProcessTreeTest, NullInputGivesTheChildAnEmptyInput) {
  auto command = fake("read-to-end\nsend done\n");
  command.null_input = true;
  auto tree = start(command);
  ASSERT_TRUE(tree);
  // With null_input there is no input pipe to take, and the agent's read-to-end finishes at once,
  // so it exits 0 instead of hanging.
  EXPECT_FALSE(tree->take_input());
  EXPECT_EQ(wait_for_exit(*tree), (ExitStatus{false, 0}));
}

}  // namespace
}  // namespace tidewell::platform
