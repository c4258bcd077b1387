/*
 * Checks how a folder becomes a project candidate. project_id derives a fixed UUID from the path
 * bytes, and display_name cleans and shortens the folder name. project_candidate resolves the real
 * path and refuses links, missing entries and, unless allowed, skipped names. query_terms,
 * folder_name_match and candidate_less then decide how candidates rank against a search.
 */
#include "project_discovery/project_candidate.h"

#include <gtest/gtest.h>

#include "project_discovery/folder_rules.h"
#include "scan_fixture.h"

namespace tidewell::project_discovery {
namespace {

using namespace testing;
using tidewell::testing::TempFolder;

// The expected ids are fixed, so the same path must give the same id on every run. The root's id
// is the one project_candidate gives for "/".
TEST(ProjectId, IsTheNameBasedUuidOfThePathBytes) {
  EXPECT_EQ(project_id("/home/me/src/app"), "86370a2f-5f02-59c7-95b8-d892f549d08f");
  EXPECT_EQ(project_id("/home/me/caf\xC3\xA9"), "5bc18b47-81f3-5538-9d63-151b9df2a671");
  EXPECT_EQ(project_id("/"), "94303937-9051-5f6b-a1ed-1268eb0548c8");
}

// White space, including U+FEFF and U+2003, is trimmed from both ends first. Each inner control
// becomes a space, and the result is cut to at most 120 UTF-16 units at a character boundary, then
// trimmed again.
TEST(DisplayName, TrimsReplacesControlsAndCutsAtACharacterBoundary) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    std::string name;
    std::string expected;
  };
  // Worked cut: 59 letters and 40 emoji make 139 units. Thirty emoji reach 119 units, and a 31st
  // would make 121, so the cut falls before it.
  const Case cases[] = {
      {"  tools  ", "tools"},
      {" \xEF\xBB\xBF\xE2\x80\x83 ", ""},  // spaces, U+FEFF and U+2003 only
      {"\xEF\xBB\xBF" "app\xEF\xBB\xBF", "app"},
      {"a\tb\xC2\x85" "c", "a b c"},
      {"\tx\n", "x"},  // a control at either end is white space, trimmed first
      {repeat("a", 130), repeat("a", 120)},
      {repeat("a", 59) + repeat(emoji, 40), repeat("a", 59) + repeat(emoji, 30)},
      {repeat("a", 119) + emoji, repeat("a", 119)},
      {repeat("a", 119) + " " + emoji, repeat("a", 119)},  // cut, then trimmed again
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.name), c.expected) << c.name.substr(0, 20);
}

// Doubled slashes and "." components resolve to one canonical path, so both calls give equal
// candidates whose id is that path's id.
TEST(ProjectCandidateTest, ResolvesTheRealFolderAndNamesIt) {
  TempFolder temp;
  make_folder(temp / "a/b");
  make_folder(temp / "  tools  ");
  make_folder(temp / " \xEF\xBB\xBF ");
  const std::string root = temp.path().native();

  auto slashes = project_candidate(root + "/a//b/", "folder", "why", false);
  auto dot = project_candidate(root + "/a/./b", "folder", "why", false);
  ASSERT_TRUE(slashes && dot);
  EXPECT_EQ(slashes->path.native(), root + "/a/b");
  EXPECT_EQ(*slashes, *dot);
  EXPECT_EQ(slashes->id, project_id(root + "/a/b"));
  EXPECT_EQ(slashes->name, "b");
  EXPECT_EQ(slashes->source, "folder");
  EXPECT_EQ(slashes->reason, "why");

  // The name shown is trimmed, but the path keeps the folder's real name with its spaces.
  auto tools = project_candidate(root + "/  tools  ", "folder", "why", false);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->name, "tools");
  EXPECT_EQ(tools->path.native(), root + "/  tools  ");
  // This folder's name trims to nothing, so no candidate is made.
  EXPECT_FALSE(project_candidate(root + "/ \xEF\xBB\xBF ", "folder", "why", false));

  // The root has no name to show, so it is named Project.
  auto drive_root = project_candidate("/", "folder", "why", true);
  ASSERT_TRUE(drive_root);
  EXPECT_EQ(drive_root->name, "Project");
  EXPECT_EQ(drive_root->id, "94303937-9051-5f6b-a1ed-1268eb0548c8");
}

// The final argument lets paths inside skipped folders through. Links, files, missing paths, ".."
// and relative paths stay refused either way.
TEST(ProjectCandidateTest, RefusesSkippedNamesUnlessAllowedAndAnythingLinked) {
  TempFolder temp;
  make_folder(temp / ".config/tool");
  make_folder(temp / "node_modules/pkg");
  make_folder(temp / "real/sub");
  touch(temp / "file");
  fs::create_directory_symlink(temp / "real", temp / "link");
  const std::string root = temp.path().native();

  for (const char* skipped : {"/.config/tool", "/node_modules/pkg"}) {
    EXPECT_FALSE(project_candidate(root + skipped, "folder", "r", false)) << skipped;
    EXPECT_TRUE(project_candidate(root + skipped, "configured", "r", true)) << skipped;
  }
  for (const char* refused : {"/link", "/link/sub", "/link/", "/file", "/missing", "/real/../real"}) {
    EXPECT_FALSE(project_candidate(root + refused, "configured", "r", true)) << refused;
  }
  EXPECT_FALSE(project_candidate("relative/path", "configured", "r", true));
}

// U+2003 counts as white space, and duplicate terms are kept. Lower-casing covers letters beyond
// ASCII.
TEST(QueryTerms, SplitsAtWhiteSpaceAndLowerCasesFully) {
  EXPECT_EQ(query_terms("  Web\xE2\x80\x83SHOP shop "), (std::vector<std::string>{"web", "shop", "shop"}));
  EXPECT_EQ(query_terms("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), (std::vector<std::string>{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}));
  EXPECT_TRUE(query_terms(" \t ").empty());
}

// A match is exact when the terms, joined by single spaces, equal the lower-cased name with its
// runs of spaces collapsed. It is contains_all when every term appears in the name in any order.
// No terms, the root, or a name that is not UTF-8 give none.
TEST(FolderNameMatch, RanksExactThenContainedThenNone) {
  struct Case {
    std::string path;
    std::string query;
    NameMatch expected;
  };
  const Case cases[] = {
      {"/src/Photo Editor", "photo editor", NameMatch::exact},
      {"/src/My  App", "my app", NameMatch::exact},
      {"/src/Photo Editor", "edit", NameMatch::contains_all},
      {"/src/Photo Editor", "editor photo", NameMatch::contains_all},
      {"/src/Photo Editor", "photos", NameMatch::none},
      {"/src/Photo Editor", "", NameMatch::none},
      {"/", "project", NameMatch::none},
      {"/src/\xFF" "app", "app", NameMatch::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_name_match(c.path, query_terms(c.query)), c.expected) << c.path << " / " << c.query;
  }
}

// Candidates sort by match rank, then by raw name bytes, so capitals come before lowercase letters
// and a prefix before longer names. Ties are broken by comparing paths component by component.
TEST(CandidateOrder, RankThenNameBytesThenPathComponents) {
  auto candidate = [](std::string name, std::string path) {
    return model::ProjectCandidate{"id", std::move(name), std::move(path), "folder", "r"};
  };
  auto terms = query_terms("shop");
  // "shop" makes /x/shop an exact match, so it comes first despite its later name.
  EXPECT_TRUE(candidate_less(candidate("z", "/x/shop"), candidate("a", "/x/a"), terms));  // rank 0 first
  EXPECT_TRUE(candidate_less(candidate("B", "/1"), candidate("a", "/2"), {}));            // bytes: "B" < "a"
  EXPECT_TRUE(candidate_less(candidate("app", "/2"), candidate("apple", "/1"), {}));      // prefix first
  // Compared as whole strings, "/a b" would come first because a space sorts before a slash, but
  // component order puts "/a/b" first.
  EXPECT_TRUE(candidate_less(candidate("b", "/a/b"), candidate("b", "/a b"), {}));        // by components
  EXPECT_FALSE(candidate_less(candidate("b", "/a b"), candidate("b", "/a/b"), {}));
  EXPECT_TRUE(path_components_less("/a", "/a/b"));
}

}  // namespace
}  // namespace tidewell::project_discovery
