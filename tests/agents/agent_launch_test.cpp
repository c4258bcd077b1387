/*
 * Tests how an agent process is started and ended. The fixture writes a script for the fake agent
 * into a temporary workspace and builds a run request. The fake agent records its arguments,
 * working folder, open descriptors, environment and pid into a file the script names. The tests
 * check each agent kind's exact command line and environment, that a failed start leaves no
 * children, and that releasing a run, or killing the process that owns it, also ends background
 * processes that escape with a session of their own or a double fork. A last test checks the
 * removal of pending permission ids.
 */
#include "agents/agent_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "agents/agent_run.h"
#include "support/fake_agent/fake_agent_files.h"

// The test process's own environment, read to build the environment a spawned agent is expected to
// inherit.
extern char** environ;

namespace tidewell::agents {
namespace {

using namespace std::chrono_literals;
using model::AgentKind;
using testing::TempFolder;

class AgentLaunchTest : public ::testing::Test {
 protected:
  // Writes the script the fake agent reads from the workspace, so it has to run before spawning;
  // the session name shows up in the arguments checked below.
  AgentRunRequest request(const std::string& script, AgentKind kind = AgentKind::codex) {
    testing::write_whole_file(workspace / "fake-agent.script", script);
    AgentRunRequest r;
    r.executable = TIDEWELL_FAKE_AGENT;
    r.workspace = workspace.path();
    r.prompt = "Fix the tests";
    r.session_name = "Tidewell · Fix the tests";
    r.kind = kind;
    return r;
  }

  std::string path(const std::string& name) const { return (workspace / name).string(); }

  TempFolder workspace;
};

std::vector<std::string> sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

TEST_F(AgentLaunchTest, EachKindGetsItsExactArgumentsEnvironmentAndFolder) {
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("CLAUDE_CODE_SDK_READS_SESSION_STATE", "inherited", 1);
  // Every claude-kind run gets these arguments; the history setting then appends either the
  // session name or the flag that turns persistence off.
  const std::vector<std::string> claude_arguments = {
      "-p",        "--input-format",    "stream-json", "--output-format",          "stream-json",
      "--verbose", "--permission-mode", "default",     "--permission-prompt-tool", "stdio",
      "--max-turns", "30"};
  struct Case {
    AgentKind kind;
    bool save_history;
    std::vector<std::string> arguments;
  };
  auto with = [&](std::vector<std::string> tail) {
    auto all = claude_arguments;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  std::vector<Case> cases = {
      {AgentKind::codex, true, {"app-server", "--listen", "stdio://"}},
      {AgentKind::claude, true, with({"--name", "Tidewell · Fix the tests"})},
      {AgentKind::claude, false, with({"--no-session-persistence"})},
      {AgentKind::antigravity, true, {"acp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(model::agent_kind_name(c.kind)) + (c.save_history ? " with history" : ""));
    auto r = request("record " + path("record") + "\n", c.kind);
    r.save_agent_history = c.save_history;
    std::filesystem::remove(workspace / "record");
    auto run = spawn_agent(r);
    ASSERT_TRUE(run.ok()) << run.error();
    auto record = testing::read_agent_record(workspace / "record");
    ASSERT_TRUE(record);

    std::vector<std::string> expected_args = {TIDEWELL_FAKE_AGENT};
    expected_args.insert(expected_args.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(record->args, expected_args);
    EXPECT_EQ(record->cwd, workspace.path().string());
    // Only the three standard descriptors reach the agent; any other descriptor open in the test
    // process must not be inherited.
    EXPECT_EQ(record->fds, (std::vector<int>{0, 1, 2}));

    auto expected_env = own_environment();
    // For the claude kind the inherited CLAUDECODE entry is removed and the session-state variable
    // is forced to 1; the other kinds inherit the environment unchanged.
    if (c.kind == AgentKind::claude) {
      std::erase_if(expected_env, [](const std::string& entry) {
        return entry.starts_with("CLAUDECODE=") || entry.starts_with("CLAUDE_CODE_SDK_READS_SESSION_STATE=");
      });
      expected_env.push_back("CLAUDE_CODE_SDK_READS_SESSION_STATE=1");
    }
    EXPECT_EQ(sorted(record->env), sorted(expected_env));
  }
  ::unsetenv("CLAUDECODE");
  ::unsetenv("CLAUDE_CODE_SDK_READS_SESSION_STATE");
}

TEST_F(AgentLaunchTest, AnExecutableThatCannotStartLeavesNothingBehind) {
  testing::write_whole_file(workspace / "plain-file", "not a program\n");
  ::chmod(path("plain-file").c_str(), 0644);
  struct Case {
    std::string executable;
    std::string error;
  };
  // A relative executable is refused before any start; a file without execute permission fails
  // with the system's permission error.
  std::vector<Case> cases = {
      {path("missing"), "Could not start the agent: No such file or directory"},
      {"tidewell_fake_agent", "Could not start the agent: Executable path is not absolute"},
      {path("plain-file"), "Could not start the agent: Permission denied"},
  };
  for (const auto& c : cases) {
    auto r = request("exit 0\n");
    r.executable = c.executable;
    auto run = spawn_agent(r);
    ASSERT_FALSE(run.ok()) << c.executable;
    EXPECT_EQ(run.error(), c.error);
    // No child process is left, so a failed start has reaped whatever it created.
    EXPECT_EQ(testing::child_count(), 0) << c.executable;
  }
}

// Background grandchildren that try to escape: one plain, one in a session
// of its own, one orphaned by a double fork; none of them minds TERM, HUP or
// INT.
const std::string kBackground =
    "ignore-signals\n"
    "spawn PLAIN\n"
    "spawn-session SESSION\n"
    "spawn-setsid DAEMON\n";

// Adds a script with three background grandchildren whose pids are read back from files the fake
// agent writes into the workspace.
class RunTree : public AgentLaunchTest {
 protected:
  std::string script(const std::string& tail) {
    std::string text = kBackground + tail;
    for (const char* name : {"PLAIN", "SESSION", "DAEMON"}) {
      // Replaces each placeholder, once, with the absolute path of its pid file.
      text.replace(text.find(name), std::string(name).size(), path(name));
    }
    return text;
  }

  // Waits for the background grandchildren; false if one never came.
  bool grandchildren_started() {
    // Each wait returns a pid; a value that is not positive means the file never appeared.
    plain = testing::wait_for_pid_file(workspace / "PLAIN");
    session = testing::wait_for_pid_file(workspace / "SESSION");
    daemon = testing::wait_for_pid_file(workspace / "DAEMON");
    return plain > 0 && session > 0 && daemon > 0;
  }

  bool grandchildren_gone() const {
    return testing::process_gone(plain) && testing::process_gone(session) && testing::process_gone(daemon);
  }

  int plain = -1;
  int session = -1;
  int daemon = -1;
};

// The parent of a process, from /proc; -1 when it cannot be read.
int parent_of(int pid) {
  // The command name in /proc stat sits in parentheses and may itself contain spaces or ')', so
  // parsing starts after the last ')', where the state letter and then the parent pid follow.
  auto stat = testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return -1;
  std::istringstream fields(stat->substr(stat->rfind(')') + 1));
  std::string state;
  int parent = -1;
  fields >> state >> parent;
  return parent;
}

TEST_F(RunTree, ReleaseEndsWhatTheAgentLeftRunningAfterItExited) {
  auto run = spawn_agent(request(script("exit 0\n")));
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(grandchildren_started());
  auto waited = run->child->wait(60s);
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(platform::exit_status_text(waited->status), "exit code: 0");
  // The agent's own exit does not end its background processes; they keep running until the run is
  // released.
  EXPECT_FALSE(grandchildren_gone());

  // Release ends every process in the run's tree, including the session and double-forked ones,
  // and leaves no child to reap.
  release_agent_run(*run);
  EXPECT_TRUE(grandchildren_gone());
  EXPECT_EQ(testing::child_count(), 0);
}

TEST_F(RunTree, ReleaseEndsARunningAgentAndItsBackgroundProcesses) {
  auto run = spawn_agent(request(script("record " + path("record") + "\nhang\n")));
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(grandchildren_started());
  auto record = testing::read_agent_record(workspace / "record");
  ASSERT_TRUE(record);

  release_agent_run(*run);
  EXPECT_TRUE(grandchildren_gone());
  EXPECT_TRUE(testing::process_gone(record->pid));
  EXPECT_EQ(testing::child_count(), 0);
}

// The tree ends when its owner dies, also when the owner's whole process
// group is killed (what a shell's "kill -9 %1" does): the keeper lives in a
// session of its own, under a name of its own.
TEST_F(RunTree, EndsWhenTheProcessThatOwnsTheRunIsKilled) {
  for (bool whole_group : {false, true}) {
    SCOPED_TRACE(whole_group ? "the owner's process group killed" : "the owner killed");
    auto record_path = path(whole_group ? "group-record" : "record");
    // The run owner starts the fake agent as a run in this workspace.
    request(script("record " + record_path + "\nhang\n"));
    platform::ProcessCommand owner;
    owner.executable = TIDEWELL_RUN_OWNER;
    owner.arguments = {TIDEWELL_FAKE_AGENT, workspace.path().string()};
    auto owner_tree = supervise_in_job(owner);
    ASSERT_TRUE(owner_tree.ok()) << owner_tree.error();
    const int owner_pid = (*owner_tree)->pid();
    ASSERT_TRUE(grandchildren_started());
    auto record = testing::read_agent_record(record_path);
    ASSERT_TRUE(record);

    // The agent's parent is the keeper, which must itself be a child of the owner.
    const int keeper = parent_of(record->pid);
    ASSERT_GT(keeper, 0);
    EXPECT_EQ(parent_of(keeper), owner_pid);
    // The keeper's session and process group differ from the owner's, so killing the owner's whole
    // group never reaches the keeper directly, yet the tree must still end.
    EXPECT_EQ(testing::read_text_file("/proc/" + std::to_string(keeper) + "/comm"), "tidewell-keeper\n");
    EXPECT_NE(testing::read_text_file("/proc/" + std::to_string(owner_pid) + "/comm"), "tidewell-keeper\n");
    EXPECT_NE(::getsid(keeper), ::getsid(owner_pid));
    EXPECT_NE(::getpgid(keeper), ::getpgid(owner_pid));

    ::kill(whole_group ? -::getpgid(owner_pid) : owner_pid, SIGKILL);
    // Nothing is released here: the owner's own supervision must end its tree.
    EXPECT_TRUE(testing::eventually([&] {
      // The keeper, the agent and all three grandchildren must be gone; eventually is used because
      // they end some time after the kill.
      return grandchildren_gone() && testing::process_gone(record->pid) && testing::process_gone(keeper);
    }));
    // Removes the pid files so the next round's grandchildren_started waits for fresh pids instead
    // of reading the old ones.
    for (const char* name : {"PLAIN", "SESSION", "DAEMON"}) std::filesystem::remove(workspace / name);
  }
}

}  // namespace
}  // namespace tidewell::agents

namespace tidewell::agents {
namespace {

// Both integer 7 entries go; the string "7" and the float 7.0 do not match and stay in their
// original order.
TEST(PendingPermissionIds, RemovesEveryEqualIdAndKeepsTheOthersInOrder) {
  AgentRun run;
  run.pending_permission_ids = {nlohmann::json(7), nlohmann::json("7"), nlohmann::json(7), nlohmann::json(7.0),
                                nlohmann::json("x")};
  remove_pending_permission_id(run, nlohmann::json(7));
  EXPECT_EQ(run.pending_permission_ids.size(), 3u);
  EXPECT_TRUE(run.pending_permission_ids[0].is_string());
  EXPECT_TRUE(run.pending_permission_ids[1].is_number_float());
  EXPECT_EQ(run.pending_permission_ids[2], "x");
}

}  // namespace
}  // namespace tidewell::agents
