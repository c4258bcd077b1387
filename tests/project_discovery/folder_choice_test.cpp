/*
 * Checks choose_folder and resolve_project_folder. choose_folder shows a folder dialog, resolves
 * the answer to its canonical path and proposes a candidate with a random id.
 * resolve_project_folder turns a given path into a project candidate. ScriptedFolderDialog returns
 * each queued answer and records each dialog title, so the tests check both the result and the
 * wording shown.
 */
#include "project_discovery/folder_choice.h"

#include <gtest/gtest.h>

#include "model/json.h"
#include "project_discovery/project_candidate.h"
#include "scan_fixture.h"
#include "scripted_folder_dialog.h"

namespace tidewell::project_discovery {
namespace {

using namespace testing;
using tidewell::testing::ScriptedFolderDialog;
using tidewell::testing::TempFolder;
using Kind = ScriptedFolderDialog::Kind;

TEST(ChooseFolder, ProposesTheCanonicalFolderAsATaskFolder) {
  TempFolder temp;
  make_folder(temp / "real app");
  fs::create_directory_symlink(temp / "real app", temp / "link");
  ScriptedFolderDialog dialog;

  // The answer is a link, so the path and label must come from the folder it points to.
  dialog.answer((temp / "link").native());
  auto chosen = choose_folder(dialog, false);
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_EQ((*chosen)->path, temp / "real app");
  EXPECT_EQ((*chosen)->label, "real app");
  EXPECT_EQ((*chosen)->id.size(), 36u);
  // In the hyphenated form, character 14 is the version digit.
  EXPECT_EQ((*chosen)->id[14], '4');  // a random (version 4) id

  dialog.answer("/");
  // Passing true changes the dialog title to a search prompt. The root has no name of its own, so
  // it is labelled Project.
  chosen = choose_folder(dialog, true);
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_EQ((*chosen)->label, "Project");
  EXPECT_EQ((*chosen)->path, "/");

  // Dismissing is not an error: the result succeeds and holds an empty optional.
  dialog.answer(Kind::dismissed);
  chosen = choose_folder(dialog, false);
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(*chosen);

  EXPECT_EQ(dialog.titles, (std::vector<std::string>{"Choose a project folder for Tidewell tasks",
                                                     "Choose a folder to search for projects",
                                                     "Choose a project folder for Tidewell tasks"}));
}

TEST(ChooseFolder, NamesWhyAChoiceCannotBeUsed) {
  TempFolder temp;
  touch(temp / "file");
  make_folder(temp / "caf\xE9");
  ScriptedFolderDialog dialog;
  struct Case {
    platform::FolderChoice choice;
    std::string error;
  };
  // Every answer that is not a usable local folder maps to a fixed sentence. A name containing a
  // byte that is not valid UTF-8 gets the shared model message.
  const Case cases[] = {
      {{Kind::not_local, ""}, "This folder is unavailable."},
      {{Kind::failed, ""}, "This folder is unavailable."},
      {{Kind::chosen, (temp / "missing").native()}, "Cannot open this project folder."},
      {{Kind::chosen, (temp / "file").native()}, "Choose a folder."},
      {{Kind::chosen, (temp / "caf\xE9").native()}, std::string(model::kPathNotUnicode)},
  };
  for (const auto& c : cases) {
    if (c.choice.kind == Kind::chosen) {
      dialog.answer(c.choice.path);
    } else {
      dialog.answer(c.choice.kind);
    }
    auto chosen = choose_folder(dialog, false);
    ASSERT_FALSE(chosen) << c.error;
    EXPECT_EQ(chosen.error(), c.error);
  }
}

// A hidden folder passes when it is named directly. A link, a missing path and a name that is not
// UTF-8 all get one refusal.
TEST(ResolveProjectFolder, AllowsHiddenFoldersButNoLink) {
  TempFolder temp;
  make_folder(temp / ".config");
  make_folder(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  kit::SystemClock clock;

  auto hidden = resolve_project_folder({}, clock, (temp / ".config").native());
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->name, ".config");
  EXPECT_EQ(hidden->source, "folder");
  EXPECT_EQ(hidden->reason, "Folder selected by you");

  for (const char* refused : {"link", "missing", "caf\xE9"}) {
    auto linked = resolve_project_folder({}, clock, (temp / refused).native());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Choose an existing absolute local project folder, rather than a symbolic link.");
  }
}

}  // namespace
}  // namespace tidewell::project_discovery
