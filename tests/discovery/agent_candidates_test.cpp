/*
 * Checks the agent search in two layers: list_agent_candidates, which yields every place to look
 * for an agent kind as rows of path and label in a fixed order, and find_agent_candidates, which
 * reads real files and returns either Candidates or a Finished report. List tests rebuild the
 * expected rows with Expected, whose helpers spell out each fixed folder layout, and compare them
 * row by row with expect_same_list. Search tests place native files, scripts and links under a
 * TempFolder; InjectedPackages answers the package and store queries from its public fields.
 */
#include "discovery/agent_candidates.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "discovery/discovery_files.h"
#include "model/json.h"

namespace tidewell::discovery {
namespace {

namespace fs = std::filesystem;
using model::AgentKind;
using testing::place_link;
using testing::place_native;
using testing::write_file;

// WinGet and Store folders as a Windows package manager would report them.
class InjectedPackages final : public platform::PackageSource {
 public:
  // Empty by default, so a test sees no package or store folders until it fills these.
  std::optional<std::string> links;
  std::optional<std::string> winget;
  std::vector<std::string> codex_store;
  std::optional<std::string> claude_data;

  std::optional<std::string> winget_links_folder() const override { return links; }
  std::optional<std::string> winget_packages_folder() const override { return winget; }
  // Each store query answers for one family string only; any other family gets nothing.
  std::vector<std::string> store_install_folders(std::string_view family) const override {
    return family == "OpenAI.Codex_2p2nqsd0c76g0" ? codex_store : std::vector<std::string>{};
  }
  std::optional<std::string> store_data_folder(std::string_view family) const override {
    return family == "Claude_pzs8sxrjxfjjc" ? claude_data : std::nullopt;
  }
};

// The expected list, built from the fixed locations: a path already listed
// is not listed again.
class Expected {
 public:
  // A path already seen is dropped, so a row keeps the position of its first appearance.
  void row(const std::string& path, std::string_view label) {
    if (seen_.insert(path).second) rows.push_back({path, std::string(label)});
  }
  // Four rows per package: two target triples times the bin and codex folders.
  void codex_package(const std::string& k) {
    for (std::string target : {"x86_64-unknown-linux-musl", "aarch64-unknown-linux-musl"}) {
      for (std::string folder : {"bin", "codex"})
        row(k + "/vendor/" + target + "/" + folder + "/codex", kNpmNativePackage);
    }
  }
  // Five packages per modules folder: the main one, plus each of two platform packages both at top
  // level and nested under the main one, for 20 rows.
  void codex_modules(const std::string& m) {
    codex_package(m + "/@openai/codex");
    for (std::string q : {"codex-linux-x64", "codex-linux-arm64"}) {
      codex_package(m + "/@openai/" + q);
      codex_package(m + "/@openai/codex/node_modules/@openai/" + q);
    }
  }
  // Two direct rows and two modules folders of 20 rows, so 42 rows unless some were already seen.
  void codex_prefix(const std::string& x) {
    row(x + "/bin/codex", kStandardInstallation);
    row(x + "/codex", kStandardInstallation);
    codex_modules(x + "/node_modules");
    codex_modules(x + "/lib/node_modules");
  }
  void codex_home(const std::string& h) {
    row(h + "/bin/codex", kNativeInstallation);
    row(h + "/packages/standalone/current/bin/codex", kNativeInstallation);
  }
  void claude_package(const std::string& k) {
    row(k + "/claude", kNpmNativePackage);
    row(k + "/bin/claude.exe", kNpmNativePackage);
  }
  // Two direct rows, then for each of two modules folders the main package and four platform
  // packages both top-level and nested, 9 packages of 2 rows: 38 rows in all.
  void claude_prefix(const std::string& x) {
    row(x + "/bin/claude", kStandardInstallation);
    row(x + "/claude", kStandardInstallation);
    for (std::string m : {x + "/node_modules", x + "/lib/node_modules"}) {
      claude_package(m + "/@anthropic-ai/claude-code");
      for (std::string q : {"claude-code-linux-x64", "claude-code-linux-x64-musl", "claude-code-linux-arm64",
                            "claude-code-linux-arm64-musl"}) {
        claude_package(m + "/@anthropic-ai/" + q);
        claude_package(m + "/@anthropic-ai/claude-code/node_modules/@anthropic-ai/" + q);
      }
    }
  }

  std::vector<AgentCandidate> rows;

 private:
  std::set<std::string> seen_;
};

// ASSERT stops at the first differing row, so one shifted row is reported once instead of for
// every row after it; the size is compared last.
void expect_same_list(const std::vector<AgentCandidate>& listed,
                      const std::vector<AgentCandidate>& expected) {
  for (std::size_t i = 0; i < std::min(listed.size(), expected.size()); ++i) {
    ASSERT_TRUE(listed[i] == expected[i])
        << "row " << i << ": " << listed[i].path << " (" << listed[i].label << ") instead of "
        << expected[i].path << " (" << expected[i].label << ")";
  }
  EXPECT_EQ(listed.size(), expected.size());
}

// Serialized so a Finished report can be compared as one exact JSON string.
std::string info_json(const model::AgentInfo& info) {
  std::string out;
  model::JsonWriter writer(out);
  model::put_agent_info(writer, info);
  return out;
}

class AgentCandidatesTest : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return (temp / relative).native(); }

  // Nothing of the machine's own: every folder lies in the test's folder.
  AgentSearchEnv bare_env() const {
    // Only system_npm_prefix and packages are set; packages is shared, so fields a test fills
    // later still reach the search.
    AgentSearchEnv env;
    env.system_npm_prefix = at("usr-local");
    env.packages = packages;
    return env;
  }

  testing::TempFolder temp;
  std::shared_ptr<InjectedPackages> packages = std::make_shared<InjectedPackages>();
};

TEST_F(AgentCandidatesTest, CodexLocationsComeInTheirFixedOrder) {
  std::string path = "";
  // 70 absolute entries d0 to d69; before d4, d13, d22 and so on, an empty entry and the entry
  // `relative` are inserted.
  for (int i = 0; i < 70; ++i) path += (i % 9 == 4 ? "::relative:" : ":") + at("path/d" + std::to_string(i));
  platform::MapEnvironment environment({{"PATH", path},
                                        {"HOME", at("home")},
                                        {"XDG_DATA_HOME", at("data")},
                                        {"XDG_CONFIG_HOME", at("config")},
                                        {"NPM_CONFIG_PREFIX", at("npm-prefix")},
                                        {"NVM_DIR", at("nvm")},
                                        {"CODEX_HOME", at("codex-home")}});
  AgentSearchEnv env = agent_search_env(environment);
  env.system_npm_prefix = at("usr-local");
  packages->links = at("winget/Links");
  packages->winget = at("winget/Packages");
  packages->codex_store = {at("store/k1"), at("store/k2")};
  env.packages = packages;

  // A PATH entry that links into the codex npm package.
  write_file(temp / "linked/lib/node_modules/@openai/codex/bin/codex.js", "#!/usr/bin/env node\n");
  place_link(temp / "path/d1/codex", temp / "linked/lib/node_modules/@openai/codex/bin/codex.js");
  for (std::string version : {"v18.1.0", "v20.0.0", "notes"})
    fs::create_directories(temp / "home/.nvm/versions/node" / version);
  fs::create_directories(temp / "home/.volta/tools/image/packages/@openai/codex/0.1.0");
  fs::create_directories(temp / "nvm/versions/node/v22.0.0");
  for (std::string version : {"2.0", "10.1"})
    fs::create_directories(temp / "data/OpenAI/Codex/bin" / version);
  for (std::string name : {"OpenAI.Codex_a", "Anthropic.ClaudeCode_b"})
    fs::create_directories(temp / "winget/Packages" / name);

  Expected expected;
  // Only d0 to d63 appear: the empty and relative entries give no rows, nor do the absolute
  // entries past the first 64.
  for (int i = 0; i < 64; ++i) {
    std::string d = at("path/d" + std::to_string(i));
    expected.row(d + "/codex", kPathLabel);
    // d1/codex links into the package under linked/, so that package's native locations follow
    // d1's own row.
    if (i == 1) expected.codex_package(at("linked/lib/node_modules/@openai/codex"));
    expected.codex_modules(d + "/node_modules");
    // path/lib/node_modules is the same for every dN, so Expected keeps it once, right after d0's
    // rows.
    expected.codex_modules(at("path/lib/node_modules"));
  }
  std::string home = at("home");
  for (std::string bin : {"/.local/bin", "/.npm-global/bin", "/bin", "/.bun/bin"}) {
    expected.row(home + bin + "/codex", kUserInstallation);
  }
  // The nvm versions come as v20.0.0, v18.1.0, then notes, which is no version; the last prefix is
  // the one package version folder created above.
  for (std::string prefix : {"/.npm-global", "/.local", "/.bun/install/global", "/.nvm/versions/node/v20.0.0",
                             "/.nvm/versions/node/v18.1.0", "/.nvm/versions/node/notes",
                             "/.volta/tools/image/packages/@openai/codex/0.1.0"}) {
    expected.codex_prefix(home + prefix);
  }
  expected.codex_home(home + "/.codex");
  expected.codex_prefix(at("npm-prefix"));
  expected.codex_prefix(at("nvm/versions/node/v22.0.0"));
  expected.codex_home(at("codex-home"));
  expected.row(at("data/Programs/OpenAI/Codex/bin/codex"), kNativeInstallation);
  // Version folders here come highest first, 10.1 before 2.0, after the bin folder's own row.
  expected.row(at("data/OpenAI/Codex/bin/codex"), kCodexAppNativeCli);
  expected.row(at("data/OpenAI/Codex/bin/10.1/codex"), kCodexAppNativeCli);
  expected.row(at("data/OpenAI/Codex/bin/2.0/codex"), kCodexAppNativeCli);
  expected.codex_prefix(at("data/npm"));
  expected.row(at("winget/Links/codex"), kWinGet);
  // Only the package folder named for this agent gives rows; the other package folder created
  // above gives none.
  expected.row(at("winget/Packages/OpenAI.Codex_a/codex"), kWinGet);
  expected.row(at("winget/Packages/OpenAI.Codex_a/bin/codex"), kWinGet);
  expected.codex_prefix(at("config/npm"));
  expected.codex_prefix(at("usr-local"));
  // Each store folder gives two rows, in the order the package source returned them.
  for (std::string k : {"store/k1", "store/k2"}) {
    expected.row(at(k + "/app/resources/codex"), kCodexStoreNativeCli);
    expected.row(at(k + "/resources/codex"), kCodexStoreNativeCli);
  }

  expect_same_list(list_agent_candidates(env, AgentKind::codex), expected.rows);
}

TEST_F(AgentCandidatesTest, ClaudeAlsoLooksInItsAppsVersionFolders) {
  AgentSearchEnv env = bare_env();
  env.local_app_data = at("data");
  env.app_data = at("config");
  packages->claude_data = at("store-data");
  // 1.0.10 comes before 1.0.9, highest first; a subfolder of a version folder adds its own claude
  // and bin/claude rows.
  for (std::string folder :
       {"data/Claude/claude-code/1.0.9/b1", "data/Claude/claude-code/1.0.10",
        "store-data/LocalCache/Local/Claude/claude-code/2.0.0", "config/Claude/claude-code/0.1"}) {
    fs::create_directories(temp / folder);
  }

  Expected expected;
  expected.claude_prefix(at("data/npm"));
  expected.row(at("data/Claude/claude-code/1.0.10/claude"), kClaudeAppNativeCli);
  expected.row(at("data/Claude/claude-code/1.0.9/claude"), kClaudeAppNativeCli);
  expected.row(at("data/Claude/claude-code/1.0.9/b1/claude"), kClaudeAppNativeCli);
  expected.row(at("data/Claude/claude-code/1.0.9/b1/bin/claude"), kClaudeAppNativeCli);
  // The store data folder is searched under LocalCache/Local, between the data rows and the config
  // rows.
  expected.row(at("store-data/LocalCache/Local/Claude/claude-code/2.0.0/claude"), kClaudeAppNativeCli);
  expected.claude_prefix(at("config/npm"));
  expected.row(at("config/Claude/claude-code/0.1/claude"), kClaudeAppNativeCli);
  expected.claude_prefix(at("usr-local"));

  expect_same_list(list_agent_candidates(env, AgentKind::claude), expected.rows);
}

TEST_F(AgentCandidatesTest, AntigravityIsLookedForOnPathAndInItsOwnFoldersOnly) {
  AgentSearchEnv env = bare_env();
  for (int i = 0; i < 64; ++i) env.path_dirs.push_back(at("path/d" + std::to_string(i)) + "/");
  env.homes = {at("home")};
  env.local_app_data = at("data");
  env.app_data = at("config");
  env.npm_prefix = at("npm-prefix");
  env.nvm_home = at("nvm");
  env.codex_home = at("codex-home");
  packages->links = at("winget/Links");
  packages->winget = at("winget/Packages");
  packages->codex_store = {at("store/k1")};
  packages->claude_data = at("store-data");
  // A package folder is made for this agent too, yet the expected rows have none from package or
  // store folders, nor from the codex or npm settings.
  fs::create_directories(temp / "winget/Packages/Google.Antigravity_a");

  Expected expected;
  for (int i = 0; i < 64; ++i) expected.row(at("path/d" + std::to_string(i)) + "/agy", kPathLabel);
  expected.row(at("home/.local/bin/agy"), kNativeInstallation);
  expected.row(at("home/.local/share/agy/bin/agy"), kNativeInstallation);
  expected.row(at("data/agy/bin/agy"), kNativeInstallation);
  expect_same_list(list_agent_candidates(env, AgentKind::antigravity), expected.rows);
}

TEST_F(AgentCandidatesTest, AFileReachedTwiceComesOnceAndOnlyThreeReturn) {
  AgentSearchEnv env = bare_env();
  env.homes = {at("home")};
  env.path_dirs = {at("path")};
  place_native(temp / "home/.local/bin/codex");
  // path/codex is a link to home/.local/bin/codex, and home/bin/codex is only a script.
  place_link(temp / "path/codex", temp / "home/.local/bin/codex");
  place_native(temp / "home/.npm-global/bin/codex");
  write_file(temp / "home/bin/codex", "#!/bin/sh\n");
  place_native(temp / "home/.bun/bin/codex");
  place_native(temp / "home/.npm-global/codex");

  auto result = find_agent_candidates({env, std::nullopt, AgentKind::codex});
  ASSERT_TRUE(std::holds_alternative<Candidates>(result));
  // The link is listed under its PATH name with the resolved target; the direct .local/bin row is
  // the same file and is dropped, the script fails, and the fourth native file,
  // home/.npm-global/codex from the prefix rows, is cut by the limit of three.
  EXPECT_EQ(std::get<Candidates>(result).list,
            (std::vector<VerifiedCandidate>{
                {at("path/codex"), "PATH", at("home/.local/bin/codex")},
                {at("home/.npm-global/bin/codex"), "user installation", at("home/.npm-global/bin/codex")},
                {at("home/.bun/bin/codex"), "user installation", at("home/.bun/bin/codex")},
            }));

  // Nothing found is an empty Candidates, not a Finished report.
  auto nothing = find_agent_candidates({bare_env(), std::nullopt, AgentKind::claude});
  ASSERT_TRUE(std::holds_alternative<Candidates>(nothing));
  EXPECT_TRUE(std::get<Candidates>(nothing).list.empty());
}

TEST_F(AgentCandidatesTest, ASelectedExecutableIsTheOnlyCandidate) {
  testing::open_to_all(temp.path());
  AgentSearchEnv env = bare_env();
  env.path_dirs = {at("path")};
  place_native(temp / "path/codex");
  place_native(temp / "chosen/codex");
  // codex.sh holds native bytes, yet below it is refused with the same text as an empty path.
  write_file(temp / "chosen/codex.sh", testing::native_bytes());
  // Readable by its owner only; it is checked from an unprivileged process, and open_to_all lets
  // that process reach the folders.
  write_file(temp / "private/codex", testing::native_bytes(), fs::perms(0700));

  // A selected file that verifies is the only candidate; path/codex on PATH is not listed.
  auto chosen = find_agent_candidates({env, temp / "chosen/codex", AgentKind::codex});
  ASSERT_TRUE(std::holds_alternative<Candidates>(chosen));
  EXPECT_EQ(
      std::get<Candidates>(chosen).list,
      (std::vector<VerifiedCandidate>{{at("chosen/codex"), "selected executable", at("chosen/codex")}}));

  auto finished = [&](const fs::path& selected) {
    auto result = find_agent_candidates({env, selected, AgentKind::codex});
    EXPECT_TRUE(std::holds_alternative<Finished>(result)) << selected;
    return std::holds_alternative<Finished>(result) ? info_json(std::get<Finished>(result).info) : "";
  };
  EXPECT_EQ(
      finished(temp / "chosen/missing"),
      R"({"agent":"codex","status":"missing","path":")" + at("chosen/missing") +
          R"(","version":null,"authStatus":"unknown","message":"The selected executable is missing. Choose it again or return to automatic detection.","source":"selected executable"})");
  EXPECT_EQ(
      finished(""),
      R"({"agent":"codex","status":"error","path":"","version":null,"authStatus":"unknown","message":"Choose a native CLI executable. Scripts, launchers, and folders cannot be used.","source":"selected executable"})");
  EXPECT_EQ(
      finished(temp / "chosen/codex.sh"),
      R"({"agent":"codex","status":"error","path":")" + at("chosen/codex.sh") +
          R"(","version":null,"authStatus":"unknown","message":"Choose a native CLI executable. Scripts, launchers, and folders cannot be used.","source":"selected executable"})");

  std::string expected_unreadable =
      R"({"agent":"codex","status":"error","path":")" + at("private/codex") +
      R"(","version":null,"authStatus":"unknown","message":"The selected executable could not be read. Check its access or choose another native CLI installation.","source":"selected executable"})";
  EXPECT_EQ(testing::run_unprivileged(
                [&] { return finished(temp / "private/codex") == expected_unreadable ? 0 : 1; }),
            0);
}

TEST_F(AgentCandidatesTest, AnUnreadableStoreCodexIsReportedUnlessAnotherVerifies) {
  testing::open_to_all(temp.path());
  packages->codex_store = {at("store/k1"), at("store/k2")};
  write_file(temp / "store/k1/app/resources/codex", testing::native_bytes(), fs::perms(0700));
  write_file(temp / "store/k2/resources/codex", testing::native_bytes(), fs::perms(0700));
  std::string store_text =
      R"(","version":null,"authStatus":"unknown","message":"The installed Codex CLI could not be read. Open Codex, then scan again, or choose a separate native CLI installation.","source":"Codex Store native CLI"})";
  // The report names k2/resources/codex, the later of the two unreadable store files in search
  // order.
  std::string expected_store =
      R"({"agent":"codex","status":"error","path":")" + at("store/k2/resources/codex") + store_text;

  AgentSearchEnv env = bare_env();
  AgentSearchEnv with_other = bare_env();
  with_other.homes = {at("home")};
  place_native(temp / "home/bin/codex");

  // Both searches run unprivileged; the numbered returns tell which check failed.
  int outcome = testing::run_unprivileged([&] {
    auto store_only = find_agent_candidates({env, std::nullopt, AgentKind::codex});
    if (!std::holds_alternative<Finished>(store_only) ||
        info_json(std::get<Finished>(store_only).info) != expected_store) {
      return 1;
    }
    // With a readable native file at home/bin/codex, the store errors are dropped and that file is
    // the only candidate.
    auto other = find_agent_candidates({with_other, std::nullopt, AgentKind::codex});
    if (!std::holds_alternative<Candidates>(other)) return 2;
    const auto& list = std::get<Candidates>(other).list;
    return list.size() == 1 && list[0].path == at("home/bin/codex") ? 0 : 3;
  });
  EXPECT_EQ(outcome, 0);
}

}  // namespace
}  // namespace tidewell::discovery
