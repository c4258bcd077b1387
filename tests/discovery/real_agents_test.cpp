// The candidate search over the pinned real installations of Codex and
// Claude Code, as npm's global install lays them out.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agents/agent_launch.h"
#include "discovery/agent_candidates.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::discovery {
namespace {

namespace fs = std::filesystem;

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
      "lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/"
      "codex");
  EXPECT_EQ(std::get<Candidates>(result).list,
            (std::vector<VerifiedCandidate>{{binary, "npm native package", binary}}));
  EXPECT_EQ(version_output(binary), "codex-cli 0.171.0\n");
}

TEST_F(RealAgents, ClaudeCodeIsFoundOnPathAndInItsPlatformPackage) {
  auto result = find_agent_candidates({env_, std::nullopt, model::AgentKind::claude});
  ASSERT_TRUE(std::holds_alternative<Candidates>(result));
  std::string platform_file =
      in_prefix("lib/node_modules/@anthropic-ai/claude-code/node_modules/@anthropic-ai/claude-code-linux-x64/claude");
  EXPECT_EQ(std::get<Candidates>(result).list,
            (std::vector<VerifiedCandidate>{
                {in_prefix("bin/claude"), "PATH", in_prefix("lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe")},
                {platform_file, "npm native package", platform_file},
            }));
  for (const auto& candidate : std::get<Candidates>(result).list) {
    EXPECT_EQ(version_output(candidate.canonical_path), "2.1.346 (Claude Code)\n");
  }
}

}  // namespace
}  // namespace tidewell::discovery
