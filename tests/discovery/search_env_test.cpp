#include "discovery/search_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::discovery {
namespace {

TEST(AgentSearchEnv, ReadsTheVariablesThatMatter) {
  std::string path = ":relative/bin";
  for (int i = 0; i < 70; ++i) path += ":/p" + std::to_string(i) + (i % 7 == 0 ? "::./x" : "");
  platform::MapEnvironment environment({{"PATH", path},
                                        {"HOME", "/home/a"},
                                        {"XDG_DATA_HOME", "relative/data"},
                                        {"XDG_CONFIG_HOME", "/cfg"},
                                        {"NPM_CONFIG_PREFIX", ""},
                                        {"npm_config_prefix", "/npm"},
                                        {"NVM_DIR", "/home/a/.nvm"},
                                        {"CODEX_HOME", "relative/codex"},
                                        {"NVM_HOME", "/ignored"}});
  AgentSearchEnv env = agent_search_env(environment);

  ASSERT_EQ(env.path_dirs.size(), 64u);
  EXPECT_EQ(env.path_dirs.front(), "/p0");
  EXPECT_EQ(env.path_dirs.back(), "/p63");
  EXPECT_EQ(env.homes, (std::vector<std::string>{"/home/a"}));
  EXPECT_EQ(env.local_app_data, "/home/a/.local/share");
  EXPECT_EQ(env.app_data, "/cfg");
  EXPECT_EQ(env.npm_prefix, "/npm");
  EXPECT_EQ(env.nvm_home, "/home/a/.nvm");
  EXPECT_EQ(env.codex_home, "relative/codex");
  EXPECT_EQ(env.system_npm_prefix, "/usr/local");
  // This system's package managers, which know of no installation here.
  EXPECT_EQ(env.packages, platform::system_package_source());
  ASSERT_TRUE(env.packages);
  EXPECT_EQ(env.packages->winget_links_folder(), std::nullopt);
  EXPECT_EQ(env.packages->winget_packages_folder(), std::nullopt);
  EXPECT_EQ(env.packages->store_data_folder("OpenAI.Codex_2p2nqsd0c76g0"), std::nullopt);
  EXPECT_TRUE(env.packages->store_install_folders("OpenAI.Codex_2p2nqsd0c76g0").empty());
}

TEST(AgentSearchEnv, UnsetEmptyAndRelativeValuesGiveNothing) {
  platform::MapEnvironment environment({{"HOME", "home/a"},
                                        {"NPM_CONFIG_PREFIX", "/first"},
                                        {"npm_config_prefix", "/second"},
                                        {"CODEX_HOME", ""}});
  AgentSearchEnv env = agent_search_env(environment);
  EXPECT_TRUE(env.path_dirs.empty());
  EXPECT_TRUE(env.homes.empty());
  EXPECT_EQ(env.local_app_data, std::nullopt);
  EXPECT_EQ(env.app_data, std::nullopt);
  EXPECT_EQ(env.npm_prefix, "/first");
  EXPECT_EQ(env.nvm_home, std::nullopt);
  EXPECT_EQ(env.codex_home, std::nullopt);
}

}  // namespace
}  // namespace tidewell::discovery
