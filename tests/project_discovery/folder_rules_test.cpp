/*
 * Checks the path rules that project discovery applies: which absolute paths and single names
 * count as local, how a path lists its ancestors, which folder names are skipped and which file
 * names mark a project. The FolderTree fixture builds real folders and links to check which paths
 * are unlinked local folders and what their canonical paths are. It skips its tests when the
 * temporary folder is not on a local file system.
 */
#include "project_discovery/folder_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "scan_fixture.h"

namespace tidewell::project_discovery {
namespace {

namespace fs = std::filesystem;
using testing::repeat;

// An accepted path starts with a slash, is valid UTF-8 without control characters, has no ".."
// component and is at most 2048 bytes long.
TEST(LocalAbsolutePath, AcceptsOnlyShortCleanAbsolutePaths) {
  struct Case {
    std::string path;
    bool expected;
  };
  // Worked lengths: a slash plus 2047 letters is 2048 bytes and passes, while one more letter
  // fails. A slash, 1023 two-byte characters and one letter is also exactly 2048 bytes.
  const Case cases[] = {
      {"/", true},
      {"/home/me/src", true},
      {"/home/me/src/", true},
      {"/home/me src/é", true},
      {"/a/..b/...", true},
      {"/a/\xC2\xA0", true},  // U+00A0 lies just past the control characters
      // A backslash is an ordinary name character: this component is "a\..\b".
      {"/a\\..\\b", true},
      {"", false},
      {"home/me", false},
      {"./home", false},
      {"~/src", false},
      {"C:\\Users\\me", false},
      {"\\\\server\\share", false},
      {"/home/../etc", false},
      {"/home/me/..", false},
      {"/home/me/../", false},
      // Length counts UTF-8 bytes.
      {"/" + repeat("a", 2047), true},
      {"/" + repeat("a", 2048), false},
      {"/" + repeat("\xC3\xA9", 1023) + "a", true},
      {"/" + repeat("\xC3\xA9", 1024), false},
      // Control characters: C0, DEL and C1.
      {"/a\tb", false},
      {"/a\nb", false},
      {"/a\x1F", false},
      {"/a\x7F", false},
      {"/a\xC2\x85", false},  // U+0085
      {"/a\xC2\x9F", false},  // U+009F
      {std::string("/a\0b", 4), false},
      // Not UTF-8: a stray byte, a lone surrogate, an overlong "/".
      {"/a\xFF", false},
      {"/a\xED\xA0\x80", false},
      {"/a\xC0\xAF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_absolute_path(c.path), c.expected) << c.path.substr(0, 40) << " (" << c.path.size() << " bytes)";
  }
}

// Each name is also checked as the last component under /home/, so the two functions must agree on
// every case.
TEST(LocalPathName, IsOneThatKeepsALocalPathLocal) {
  const struct {
    std::string name;
    bool expected;
  } cases[] = {
      {"app", true},
      {"caf\xC3\xA9", true},
      {".", true},  // dropped from the path as "/./" is
      {"...", true},
      {"a\xC2\xA0", true},
      {"..", false},
      {"a\tb", false},
      {"a\x7F", false},
      {"a\xC2\x85", false},
      {std::string("a\0b", 3), false},
      {"a\xFF", false},
      {"a\xED\xA0\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_path_name(c.name), c.expected) << c.name;
    EXPECT_EQ(is_local_absolute_path("/home/" + c.name), c.expected) << c.name;
  }
}

// After the path itself, each entry drops the last name along with any "." components and extra
// slashes before it. For example, "/a//b/./c" gives "/a//b", then "/a", then "/". A relative or
// empty path has no ancestors.
TEST(PathAncestors, ListsThePathThenEachParentUpToTheRoot) {
  struct Case {
    std::string path;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/home/me/src", {"/home/me/src", "/home/me", "/home", "/"}},
      {"/home/me/src/", {"/home/me/src/", "/home/me", "/home", "/"}},
      {"/a//b/./c", {"/a//b/./c", "/a//b", "/a", "/"}},
      {"/a\\b/c", {"/a\\b/c", "/a\\b", "/"}},
      {"/a", {"/a", "/"}},
      {"/", {"/"}},
      {"a/b", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_ancestors(c.path), c.expected) << c.path;
  }
}

// Names match whole, with no trimming or substring search, and only ASCII letters are folded to
// one case. The dot-leading names here are all skipped, the empty name is not, and "build" is
// skipped while "builds" is not.
TEST(SkippedFolderName, SkipsHiddenToolBuildSystemAndSecretFolders) {
  struct Case {
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"Node_Modules", true},
      {"PROGRAM FILES (X86)", true},
      {".env", true},
      {".", true},
      {"..", true},
      {".git", true},
      {"env", true},
      {"Vendor", true},
      {"Library", true},
      {"$Recycle.Bin", true},
      {"System Volume Information", true},
      {"KEYCHAINS", true},
      {"__pycache__", true},
      {"builds", false},
      {"bin", false},
      {"", false},
      {"env ", false},
      {" env", false},
      {"program files(x86)", false},
      {"src", false},
      {"my.env", false},
      // Only ASCII letters are folded: this name starts with a Kelvin sign.
      {"\xE2\x84\xAA" "eychains", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_skipped_folder_name(c.name), c.expected) << c.name;
  }
}

// A path is skipped when any one component is a skipped name or is not valid UTF-8. A "."
// component in the middle does not count.
TEST(SkippedComponent, LooksAtEveryFolderNameOfThePath) {
  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {"/home/me/src", false},
      {"/home/me/src/", false},
      {"/", false},
      {"/home/me/.config/tool", true},
      {"/work/node_modules/pkg", true},
      {"/work/app/build", true},
      {"/home/me/src/./app", false},
      {"/work/a\xFF/b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_skipped_component(c.path), c.expected) << c.path;
  }
}

// Most markers match whole and case-sensitively. Files ending in .sln, .csproj or .xcodeproj match
// by that suffix alone, so even ".sln" counts, while a bare "sln" or an upper-case suffix does
// not.
TEST(ProjectMarker, MatchesMarkerNamesExactly) {
  struct Case {
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"package.json", true},
      {"Package.swift", true},
      {"a.sln", true},
      {".sln", true},
      {".git", true},
      {"go.mod", true},
      {"Gemfile", true},
      {"CMakeLists.txt", true},
      {"build.gradle.kts", true},
      {"web.csproj", true},
      {"App.xcodeproj", true},
      {"Package.json", false},
      {"tool.CSPROJ", false},
      {"go.mod.bak", false},
      {"gemfile", false},
      {"a.sln.bak", false},
      {"sln", false},
      {"app.vcxproj", false},
      {"Makefile", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_project_marker(c.name), c.expected) << c.name;
  }
}

// A real folder tree in a fresh temporary folder:
//   real/app/file.txt, link -> real, file_link -> real/app/file.txt, dangling -> nowhere
class FolderTree : public ::testing::Test {
 protected:
  // mkdtemp replaces the Xs to create a fresh folder, and setup stops if it cannot.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tidewell-folder-rules-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary folder may itself sit below a link; work from its real path.
    root_ = fs::canonical(pattern).string();
    // Link and locality checks depend on the file system, so other kinds skip rather than fail.
    if (platform::file_system_kind(root_) != platform::FileSystemKind::local) {
      GTEST_SKIP() << "the temporary folder is not on a local file system";
    }
    // Builds the tree drawn above, including one link to a folder, one to a file and one to
    // nothing.
    fs::create_directories(root_ + "/real/app");
    std::ofstream(root_ + "/real/app/file.txt") << "x";
    fs::create_directory_symlink(root_ + "/real", root_ + "/link");
    fs::create_symlink(root_ + "/real/app/file.txt", root_ + "/file_link");
    fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  }
  void TearDown() override {
    // root_ stays empty when mkdtemp fails, so nothing is removed then.
    if (!root_.empty()) fs::remove_all(root_);
  }
  std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  std::string root_;
};

// Only existing absolute paths with no link anywhere and no ".." pass. A regular file passes too,
// but a link at the end or earlier in the path fails, as does a dangling link or a missing entry.
TEST_F(FolderTree, AFolderBelowASymbolicLinkIsLinked) {
  struct Case {
    std::string relative;
    bool expected;
  };
  const Case cases[] = {
      {"real/app", true},
      {"real/app/", true},
      {"real/./app", true},
      {"real/app/file.txt", true},  // need not be a folder
      {"link", false},
      {"link/", false},
      {"link/.", false},
      {"link/app", false},
      {"link/app/", false},
      {"link/app/file.txt", false},
      {"file_link", false},
      {"dangling", false},
      {"missing", false},
      {"real/missing/app", false},
      {"real/../real/app", false},
  };
  EXPECT_TRUE(is_unlinked_local_folder(root_));
  for (const auto& c : cases) {
    EXPECT_EQ(is_unlinked_local_folder(at(c.relative)), c.expected) << c.relative;
  }
  // A relative path fails even though it names an existing folder relative to the fixture.
  EXPECT_FALSE(is_unlinked_local_folder("real/app")) << "a relative path";
}

// canonical_path resolves links, "." components and a trailing slash, so "link/app/" and
// "real/./app/" both become "real/app", which then counts as unlinked. A missing path or a
// dangling link is an error.
TEST_F(FolderTree, TheRealPathOfALinkedFolderIsUnlinked) {
  auto real = canonical_path(at("link/app/"));
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(real.value(), at("real/app"));
  EXPECT_TRUE(is_unlinked_local_folder(real.value()));

  auto same = canonical_path(at("real/./app/"));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same.value(), real.value());

  EXPECT_FALSE(canonical_path(at("missing")).ok());
  EXPECT_FALSE(canonical_path(at("dangling")).ok());
}

// A path must exist and sit on a local file system. A ".." component is refused even when the path
// it leads to exists.
TEST_F(FolderTree, OnlyExistingPathsOnLocalFileSystemsAreLocal) {
  EXPECT_TRUE(is_local_drive_path(root_));
  EXPECT_TRUE(is_local_drive_path(at("real/app/file.txt")));
  EXPECT_FALSE(is_local_drive_path(at("missing"))) << "a path without a file system";
  EXPECT_FALSE(is_local_drive_path("real")) << "a relative path";
  EXPECT_FALSE(is_local_drive_path(at("real/../real"))) << "a parent component";
}

TEST(MountPoint, IsAnOrdinaryFolder) {
  // /proc is a mount point on every Linux system; /proc/self is a link in it.
  ASSERT_EQ(platform::entry_kind("/proc"), platform::EntryKind::folder);
  // A mount point is a folder rather than a link, so it passes.
  EXPECT_TRUE(is_unlinked_local_folder("/proc"));
  EXPECT_FALSE(is_unlinked_local_folder("/proc/self"));
}

}  // namespace
}  // namespace tidewell::project_discovery
