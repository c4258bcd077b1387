/*
 * Tests probe_agent_cli, which starts an executable with arguments under a time limit and gives
 * its ProbeOutput, or nothing when the run fails. The tests cover byte-exact capture of both
 * streams and of the exit code, including death by signal, and the environment, descriptors and
 * folder the program starts with. They also check the per-stream output limit, time limits, stop
 * requests and refused reader threads. Several tests record a grandchild's pid and require that
 * grandchild to be gone afterwards, so a probe must end the processes it started.
 */
#include "discovery/agent_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "discovery/fake_agents.h"
#include "support/fake_agent/fake_agent_files.h"

namespace tidewell::discovery {
namespace {

using namespace std::chrono_literals;
using testing::place_fake_agent;

// Longer than any probe that should succeed can take on a loaded machine.
constexpr auto kGenerous = std::chrono::milliseconds(60s);

// Fixture placing fake agents, each named "agent" in its own folder, under a temporary folder.
class AgentProbe : public ::testing::Test {
 protected:
  std::string agent(const std::string& name, const std::string& script) {
    return place_fake_agent(temp / name / "agent", script);
  }
  std::string at(const std::string& relative) const { return (temp / relative).native(); }

  testing::TempFolder temp;
};

TEST_F(AgentProbe, AFinishedProgramGivesItsBytesAndExitCode) {
  struct Case {
    std::string script;
    ProbeOutput expected;
  };
  // Bytes pass through untouched, including NUL, carriage return and invalid text. 16384 bytes on
  // each stream are accepted. A program killed by signal 9 reports 128 + 9 as its exit code.
  const std::vector<Case> cases = {
      {"send codex-cli 0.46.0\n", {"codex-cli 0.46.0\n", "", 0}},
      {"err Not logged in\nexit 1\n", {"", "Not logged in\n", 1}},
      {"send-raw \\xff\\xfe\\x00ok\\r\\n\nerr-raw \\xc3\\n",
       {std::string("\xff\xfe\0ok\r\n", 7), "\xc3\n", 0}},
      {"fill-out 16384\nfill-err 16384\n", {std::string(16384, 'a'), std::string(16384, 'e'), 0}},
      {"send dying\nkill 9\n", {"dying\n", "", 128 + 9}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto output =
        probe_agent_cli(kGenerous, agent("case" + std::to_string(i), cases[i].script), {"--version"});
    ASSERT_TRUE(output) << cases[i].script;
    EXPECT_EQ(*output, cases[i].expected) << cases[i].script;
  }
}

// The fake records its argument vector, environment, open descriptors, standard input and working
// folder. The first argument is the executable path, the four variables are set to "1", only
// descriptors 0 to 2 are open, and standard input is /dev/null. The working folder is the
// program's own folder, which the fake agent needs in order to find its script.
TEST_F(AgentProbe, StartsTheProgramQuietlyInItsOwnFolder) {
  std::string record = at("record");
  std::string executable = agent("tool", "record " + record + "\n");
  ASSERT_TRUE(probe_agent_cli(kGenerous, executable, {"login", "status"}));
  auto seen = testing::read_agent_record(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->args, (std::vector<std::string>{executable, "login", "status"}));
  for (const char* name :
       {"NO_COLOR", "CI", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_AUTOUPDATER"}) {
    EXPECT_EQ(seen->variable(name), "1") << name;
  }
  EXPECT_EQ(seen->fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen->stdin_target, "/dev/null");
  EXPECT_EQ(seen->cwd, at("tool"));
}

// 16385 bytes is one more than the 16384 accepted above. The probe must fail long before its
// one-hour limit, and the grandchild holding the streams open must be ended.
TEST_F(AgentProbe, TooMuchOutputFailsAtOnceAndEndsTheProgram) {
  for (const char* fill : {"fill-out", "fill-err"}) {
    std::string pid_file = at(std::string(fill) + ".pid");
    std::string executable =
        agent(fill, std::string("spawn-holding ") + pid_file + "\n" + fill + " 16385\nhang\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_agent_cli(std::chrono::hours(1), executable, {"--version"})) << fill;
    EXPECT_LT(std::chrono::steady_clock::now() - started, kGenerous) << fill;
    int grandchild = testing::wait_for_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); })) << fill;
  }
}

// Each case fails at the two-second limit: a program that never exits, one that exits while a
// grandchild keeps its output open, and one whose grandchild does so from a session of its own.
// The grandchild is ended in every case, including the one in a separate session.
TEST_F(AgentProbe, AProgramOrAStreamThatNeverEndsFailsAtTheLimit) {
  struct Case {
    std::string name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"hangs", "spawn-holding PID\nhang\n"},
      {"leaves-output-open", "spawn-holding PID\nsend codex-cli 1.0.0\n"},
      {"leaves-output-open-in-a-session", "spawn-setsid-holding PID\nsend codex-cli 1.0.0\n"},
  };
  for (const auto& c : cases) {
    std::string pid_file = at(c.name + ".pid");
    std::string script = c.script;
    // Puts the case's pid file in place of the PID placeholder.
    script.replace(script.find("PID"), 3, pid_file);
    EXPECT_FALSE(probe_agent_cli(2s, agent(c.name, script), {"--version"})) << c.name;
    int grandchild = testing::wait_for_pid_file(pid_file);
    ASSERT_GT(grandchild, 0) << c.name;
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); })) << c.name;
  }
}

// A grandchild with its streams closed does not delay the result, yet it is still ended once the
// probe returns.
TEST_F(AgentProbe, ABackgroundProcessWithClosedStreamsDoesNotHoldItUpAndIsEnded) {
  for (const char* spawn : {"spawn", "spawn-setsid"}) {
    std::string pid_file = at(std::string(spawn) + ".pid");
    auto output =
        probe_agent_cli(kGenerous, agent(spawn, std::string(spawn) + " " + pid_file + "\nsend done\n"), {});
    ASSERT_TRUE(output) << spawn;
    EXPECT_EQ(output->standard_output, "done\n");
    int grandchild = testing::wait_for_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); })) << spawn;
  }
}

// The program prints a version but keeps both streams open. Refusing the first or second
// stream-reader thread must make the probe fail before its 30-second limit.
TEST_F(AgentProbe, AProbeWhoseStreamReadersCannotStartFailsWithinItsLimit) {
  // Far shorter than the program's life, which holds both streams open.
  constexpr auto kLimit = std::chrono::milliseconds(30s);
  for (int refused : {1, 2}) {
    // The system makes every thread but the `refused`-th.
    int asked = 0;
    kit::ThreadStart start_thread = [&](std::function<void()> work) -> std::optional<std::jthread> {
      if (++asked == refused) return std::nullopt;
      return kit::start_thread(std::move(work));
    };
    std::string executable = agent("refused" + std::to_string(refused), "send codex-cli 1.0.0\nsleep 45000\n");
    auto started = std::chrono::steady_clock::now();
    // No stop token, and the standard output limit; only the thread starter differs.
    EXPECT_FALSE(probe_agent_cli(kLimit, executable, {"--version"}, {}, kProbeOutputLimit, start_thread)) << refused;
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit) << refused;
    // No further thread start is tried after the refused one.
    EXPECT_EQ(asked, refused) << refused;
  }
}

// An absolute path that does not exist and a relative path both fail without starting a child
// process.
TEST_F(AgentProbe, AMissingProgramStartsNothingAndAStopEndsAProbe) {
  int children = testing::child_count();
  EXPECT_FALSE(probe_agent_cli(kGenerous, at("missing/agent"), {"--version"}));
  EXPECT_FALSE(probe_agent_cli(kGenerous, "relative/agent", {"--version"}));
  EXPECT_EQ(testing::child_count(), children);

  std::string pid_file = at("stopped.pid");
  std::string executable = agent("stopped", "spawn-holding " + pid_file + "\nhang\n");
  std::stop_source stop;
  // Stop is requested only once the pid file exists, so it reaches a probe whose program is
  // already running.
  std::jthread stopper([&] {
    testing::wait_for_pid_file(pid_file);
    stop.request_stop();
  });
  EXPECT_FALSE(probe_agent_cli(std::chrono::hours(1), executable, {}, stop.get_token()));
  int grandchild = testing::wait_for_pid_file(pid_file);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }));
}

}  // namespace
}  // namespace tidewell::discovery
