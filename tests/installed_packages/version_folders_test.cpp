/*
 * Tests how installed agent versions are found on disk: reading a version from a folder's last
 * name, ordering and sorting such folders, picking the newest among a bounded listing, and
 * filtering WinGet and Store package folders. Ordering cases feed compare_version_folders
 * directly. sort_version_folders is then checked for stability and for keeping every folder when
 * plain names mix with versions. The disk tests build real folders, files and symlinks in a
 * temporary folder, while the Store test uses a fake package source that records each call.
 */
#include "installed_packages/version_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installed_packages/package_folders.h"
#include "platform/file_system.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::installed_packages {
namespace {

namespace fs = std::filesystem;
using Version = std::vector<std::uint64_t>;

// Only the last path component counts: any run of lowercase "v" or a single "+" may lead, and then
// come dot-separated decimal parts that each must fit in 64 bits, so 18446744073709551615 parses
// and one more does not.
TEST(FolderVersion, ReadsNumbersAfterLeadingLowerCaseVs) {
  struct Case {
    std::string name;
    std::optional<Version> version;
  };
  const std::vector<Case> cases = {
      {"/x/10.2.0", Version{10, 2, 0}},
      {"/x/vv1.2", Version{1, 2}},
      {"/x/+4.1", Version{4, 1}},
      {"/x/18446744073709551615", Version{UINT64_MAX}},
      {"/x/18446744073709551616", std::nullopt},
      {"/x/V1", std::nullopt},
      {"/x/v", std::nullopt},
      {"/x/1..2", std::nullopt},
      {"/x/1.x", std::nullopt},
      {"/x/1.-2", std::nullopt},
      {"/x/++1", std::nullopt},
      {"/x/1.2.", std::nullopt},
      {"/x/\xff"
       "1",
       std::nullopt},
  };
  // Each rejected case breaks one rule: an uppercase V, no digits, an empty part, a non-digit, a
  // sign inside, a doubled "+", a trailing dot or a non-ASCII byte.
  for (const auto& c : cases) EXPECT_EQ(folder_version(c.name), c.version) << c.name;
}

TEST(CompareVersionFolders, NewestFirstThenNamesDescending) {
  struct Case {
    std::string a, b;
    // A higher version comes first, "1.2.0" precedes "1.2", and the prefixes and parent folders
    // are ignored. Plain names sort by descending bytes, so "alpha" precedes "Beta", and the empty
    // name of "/" comes last.
    std::weak_ordering order;  // `less`: a comes first
  };
  const std::vector<Case> cases = {
      {"/p/10.2.0", "/p/9.11.1", std::weak_ordering::less},
      {"/p/v10.2.0", "/p/vv9.11.1", std::weak_ordering::less},
      {"/p/1.2.0", "/p/1.2", std::weak_ordering::less},
      {"/p/v1.2", "/p/1.2", std::weak_ordering::equivalent},
      {"/p/vv1.2", "/q/1.2", std::weak_ordering::equivalent},
      {"/p/zeta", "/p/alpha", std::weak_ordering::less},
      {"/p/Beta", "/p/alpha", std::weak_ordering::greater},
      {"/p/same", "/q/same", std::weak_ordering::equivalent},
      {"/", "/p/a", std::weak_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compare_version_folders(c.a, c.b) == c.order) << c.a << " vs " << c.b;
  }
}

TEST(SortVersionFolders, KeepsListingOrderOfEqualsAndCopesWithMixedNames) {
  // "9.0" is the only higher version, so it moves to the front while the three equal 1.2 folders
  // keep their input order.
  std::vector<std::string> equal = {"/a/1.2", "/b/v1.2", "/c/9.0", "/d/vv1.2"};
  sort_version_folders(equal);
  EXPECT_EQ(equal, (std::vector<std::string>{"/c/9.0", "/a/1.2", "/b/v1.2", "/d/vv1.2"}));

  // Versions and plain names make the order intransitive: the sort must still
  // end with every folder kept (the sanitizer build watches it).
  std::vector<std::string> mixed;
  // Eight rounds of eight names give 64 paths, with even rounds ending in ".0" so that "5x" and
  // "beta" become "5x.0" and "beta.0".
  for (int round = 0; round < 8; ++round) {
    for (std::string name : {"10", "9", "5x", "beta", "v2.0", "Alpha", "1.10", "zz"}) {
      mixed.push_back("/m/" + name + (round % 2 ? "" : ".0"));
    }
  }
  auto before = mixed;
  sort_version_folders(mixed);
  std::sort(before.begin(), before.end());
  auto after = mixed;
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  // Which order comes out is not fixed, but no folder stands right after one
  // it comes before.
  for (std::size_t i = 1; i < mixed.size(); ++i) {
    // With a comparator that is not transitive, only adjacent pairs can be checked, and each must
    // be in order or equivalent.
    EXPECT_FALSE(compare_version_folders(mixed[i], mixed[i - 1]) < 0) << mixed[i - 1] << " then " << mixed[i];
  }
}

class VersionFoldersOnDisk : public ::testing::Test {
 protected:
  testing::TempFolder temp;
};

TEST_F(VersionFoldersOnDisk, KeepsTheSixteenNewestFoldersAmongTheFirst64Entries) {
  fs::path root = temp / "versions";
  fs::create_directory(root);
  // Every number ending in 3 becomes a file, which gives 10 files and 90 folders.
  for (int i = 0; i < 100; ++i) {
    std::string name = std::to_string(i) + ".0.0";
    if (i % 10 == 3) {
      testing::write_whole_file(root / name, "a file, not a version folder");
    } else {
      fs::create_directory(root / name);
    }
  }
  // The symlink's name would rank highest, so its absence from the result shows that symlinks are
  // skipped.
  fs::create_directory_symlink(root / "5.0.0", root / "1000.0.0");

  // What the listing shows first decides, whatever its order is.
  auto listed = platform::list_folder(root, 1000);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 101u);
  // Every listed folder's name is a number and ".0.0": the largest sixteen numbers, largest first.
  std::vector<int> numbers;
  // The expected list is built from the real listing order, because the function looks only at the
  // first 64 entries the listing returns, whatever order that is.
  for (std::size_t i = 0; i < 64; ++i) {
    const auto& entry = (*listed)[i];
    if (entry.kind == platform::EntryKind::folder) numbers.push_back(std::stoi(entry.name));
  }
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  ASSERT_GT(numbers.size(), 16u);
  numbers.resize(16);
  std::vector<std::string> expected;
  for (int number : numbers) expected.push_back((root / (std::to_string(number) + ".0.0")).native());

  auto folders = version_folders(root);
  EXPECT_EQ(folders, expected);
  for (const auto& folder : folders) EXPECT_NE(fs::path(folder).filename(), "1000.0.0");
  // A root that does not exist yields an empty list rather than a failure.
  EXPECT_TRUE(version_folders(temp / "missing").empty());
}

TEST_F(VersionFoldersOnDisk, WinGetFoldersNeedTheAgentsPrefixExactly) {
  fs::path root = temp / "Packages";
  for (std::string name :
       {"OpenAI.Codex_x", "openai.codex_x", "OpenAI.Codex_Microsoft.Winget.Source_8wekyb3d8bbwe",
        "Anthropic.ClaudeCode_", "Anthropic.ClaudeCodeX", "Google.Antigravity_1"}) {
    fs::create_directories(root / name);
  }
  testing::write_whole_file(root / "OpenAI.Codex_file", "");
  // Both the plain file and the symlink match the prefix but must not be returned.
  fs::create_directory_symlink(root / "OpenAI.Codex_x", root / "OpenAI.Codex_link");

  auto join = [&](const std::string& name) { return (root / name).native(); };
  EXPECT_EQ(winget_package_folders(root, model::AgentKind::codex),
            (std::vector<std::string>{join("OpenAI.Codex_x"),
                                      join("OpenAI.Codex_Microsoft.Winget.Source_8wekyb3d8bbwe")}));
  EXPECT_EQ(winget_package_folders(root, model::AgentKind::claude),
            (std::vector<std::string>{join("Anthropic.ClaudeCode_")}));
  // The result is empty even though a folder named "Google.Antigravity_1" exists.
  EXPECT_TRUE(winget_package_folders(root, model::AgentKind::antigravity).empty());
}

// A fake package source that returns a fixed Store folder list, counts its calls and records the
// families asked for.
class ListedSource final : public platform::PackageSource {
 public:
  explicit ListedSource(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  std::optional<std::string> winget_links_folder() const override { return std::nullopt; }
  std::optional<std::string> winget_packages_folder() const override { return std::nullopt; }
  std::vector<std::string> store_install_folders(std::string_view family) const override {
    ++calls;
    families.emplace_back(family);
    return folders_;
  }
  std::optional<std::string> store_data_folder(std::string_view) const override { return std::nullopt; }

  mutable int calls = 0;
  mutable std::vector<std::string> families;

 private:
  std::vector<std::string> folders_;
};

TEST(StorePackagePaths, AppliesTheBoundsToWhatTheSourceReports) {
  ListedSource source({"/store/a", "relative/b", "/store/a/", "/store/\xff", "/store/c"});
  // A relative path, a path with a trailing slash and a path with a non-UTF-8 byte are dropped.
  EXPECT_EQ(store_package_paths(source, "OpenAI.Codex_2p2nqsd0c76g0"),
            (std::vector<std::string>{"/store/a", "/store/c"}));

  // 33 reported folders exceed the bound and give nothing, while 32 identical folders collapse to
  // one path.
  ListedSource many(std::vector<std::string>(33, "/store/x"));
  EXPECT_TRUE(store_package_paths(many, "Family").empty());
  ListedSource thirty_two(std::vector<std::string>(32, "/store/x"));
  EXPECT_EQ(store_package_paths(thirty_two, "Family"), (std::vector<std::string>{"/store/x"}));

  ListedSource names({"/store/a"});
  EXPECT_EQ(store_package_paths(names, std::string(64, 'f')).size(), 1u);
  EXPECT_TRUE(store_package_paths(names, std::string(65, 'f')).empty());
  EXPECT_TRUE(store_package_paths(names, "").empty());
  EXPECT_TRUE(store_package_paths(names, std::string("Fam\0ily", 7)).empty());
  // Only the first call, with the 64-byte family, reached the source; the 65-byte, empty and
  // NUL-holding families are refused before it is called.
  EXPECT_EQ(names.calls, 1);
}

}  // namespace
}  // namespace tidewell::installed_packages
