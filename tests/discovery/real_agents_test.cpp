// The candidate search over the pinned real installations of Codex and
// Claude Code, as npm's global install lays them out.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "agents/agent_launch.h"
#include "discovery/agent_candidates.h"
#include "discovery/agent_checks.h"
#include "support/fake_agent/fake_agent_files.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::discovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the program prints on its standard output for "--version".
std::string version_output(const std::string& executable) {
  platform::ProcessCommand command;
  command.executable = executable;
  command.arguments = {"--version"};
  command.null_input = true;
  auto tree = agents::supervise_in_job(command);
  if (!tree) return "cannot start: " + tree.error();
  auto output = (*tree)->take_output();
  std::stop_source give_up;
  std::jthread limit([&](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, done, std::chrono::seconds(60), [] { return false; });
    give_up.request_stop();
  });
  std::string text;
  char buffer[4096];
  for (;;) {
    auto n = output->read(buffer, give_up.get_token());
    if (!n || !*n || **n == 0) break;
    text.append(buffer, **n);
  }
  return text;
}

class RealAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    agents_ = testing::find_test_agents();
    if (agents_.prefix.empty()) GTEST_SKIP() << agents_.problem;
    fs::create_directories(temp / "home");
    platform::MapEnvironment environment({{"PATH", (agents_.prefix / "bin").native()}, {"HOME", at("home")}});
    env_ = agent_search_env(environment);
    env_.system_npm_prefix = at("usr-local");
  }

  std::string at(const std::string& relative) const { return (temp / relative).native(); }
  std::string in_prefix(const std::string& relative) const { return (agents_.prefix / relative).native(); }

  testing::TempFolder temp;
  testing::TestAgents agents_;
  AgentSearchEnv env_;
};

TEST_F(RealAgents, CodexIsFoundInItsNestedPlatformPackageBehindTheLauncher) {
  auto result = find_agent_candidates({env_, std::nullopt, model::AgentKind::codex});
  ASSERT_TRUE(std::holds_alternative<Candidates>(result));
  std::string binary = in_prefix(
      "lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/"
      "bin/"
      "codex");
  EXPECT_EQ(std::get<Candidates>(result).list,
            (std::vector<VerifiedCandidate>{{binary, "npm native package", binary}}));
  EXPECT_EQ(version_output(binary), "codex-cli 0.171.0\n");
}

TEST_F(RealAgents, ClaudeCodeIsFoundOnPathAndInItsPlatformPackage) {
  auto result = find_agent_candidates({env_, std::nullopt, model::AgentKind::claude});
  ASSERT_TRUE(std::holds_alternative<Candidates>(result));
  std::string platform_file = in_prefix(
      "lib/node_modules/@anthropic-ai/claude-code/node_modules/@anthropic-ai/claude-code-linux-x64/claude");
  EXPECT_EQ(std::get<Candidates>(result).list,
            (std::vector<VerifiedCandidate>{
                {in_prefix("bin/claude"), "PATH",
                 in_prefix("lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe")},
                {platform_file, "npm native package", platform_file},
            }));
  for (const auto& candidate : std::get<Candidates>(result).list) {
    EXPECT_EQ(version_output(candidate.canonical_path), "2.1.346 (Claude Code)\n");
  }
}

// Codex keeps its sign-in in CODEX_HOME; probes inherit the test's
// environment.
class RealAgentChecks : public RealAgents {
 protected:
  void SetUp() override {
    RealAgents::SetUp();
    if (IsSkipped()) return;
    const testing::ProcessHomes homes = testing::use_own_homes(temp / "own");
    for (const char* name :
         {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "CODEX_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}) {
      ::unsetenv(name);
    }
    platform::MapEnvironment environment({{"PATH", (agents_.prefix / "bin").native()},
                                          {"HOME", homes.home.native()},
                                          {"CODEX_HOME", homes.codex_home.native()}});
    env_ = agent_search_env(environment);
    env_.system_npm_prefix = at("usr-local");
    detection.limits = {.search = 30s, .probe = 60s, .check = 300s};
  }

  std::array<model::AgentInfo, 3> check_all() {
    std::array<AgentCheckRequest, 3> requests;
    for (std::size_t i = 0; i < requests.size(); ++i)
      requests[i] = {env_, std::nullopt, model::kAgentKinds[i]};
    return check_all_agents(requests, detection);
  }

  AgentDetection detection;
};

TEST_F(RealAgentChecks, ReportVersionsAndSignInOfTheRealPrograms) {
  std::string codex = in_prefix(
      "lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/"
      "bin/"
      "codex");
  std::string claude = in_prefix("lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe");
  auto results = check_all();
  EXPECT_EQ(results[0], (model::AgentInfo{"codex", "detected", codex, "0.171.0", "sign_in_required",
                                          std::nullopt, "npm native package"}));
  EXPECT_EQ(results[1], (model::AgentInfo{"claude", "detected", claude, "2.1.346", "sign_in_required",
                                          std::nullopt, "PATH"}));
  EXPECT_EQ(results[2],
            (model::AgentInfo{"antigravity", "not_installed", std::nullopt, std::nullopt, "unknown",
                              "No supported native CLI was found. Install the agent, then scan again.",
                              std::nullopt}));

  // A dummy key stored through Codex's own login, and Claude Code's key
  // variable: both count as signed in, offline.
  platform::ProcessCommand login;
  login.executable = codex;
  login.arguments = {"login", "--with-api-key"};
  auto tree = agents::supervise_in_job(login);
  ASSERT_TRUE(tree) << tree.error();
  auto input = (*tree)->take_input();
  ASSERT_TRUE(input->write_all("sk-test-dummy-key\n", {}));
  input.reset();
  auto ended = (*tree)->wait(std::chrono::minutes(1));
  ASSERT_TRUE(ended && ended->end == platform::WaitOutcome::End::exited);
  EXPECT_EQ(ended->status.number, 0);
  tree->reset();
  ::setenv("ANTHROPIC_API_KEY", "sk-ant-test-dummy-key", 1);

  results = check_all();
  EXPECT_EQ(results[0], (model::AgentInfo{"codex", "detected", codex, "0.171.0", "signed_in", std::nullopt,
                                          "npm native package"}));
  EXPECT_EQ(results[1],
            (model::AgentInfo{"claude", "detected", claude, "2.1.346", "signed_in", std::nullopt, "PATH"}));
  EXPECT_TRUE(testing::eventually([] { return testing::child_count() == 0; }));
}

}  // namespace
}  // namespace tidewell::discovery
