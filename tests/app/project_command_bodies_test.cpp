// The project commands and the folder choosers through the dispatcher: the
// JSON the page receives, the sentences, and what the state file keeps.

#include <gtest/gtest.h>

#include "dialog_command_fixture.h"

namespace tidewell::app {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using Kind = platform::FolderChoice::Kind;

// The sentence a refused command answers while s.update_installing is set.
constexpr const char* kUpdating = "An application update is installing. Wait for the receiver to restart.";

class ProjectCommandBodiesTest : public DialogCommandFixture {
 protected:
  // Each test starts from paired_state().
  void SetUp() override { build(paired_state()); }

  // Reads the state file afresh each time, so a test sees what a command actually wrote. A failed
  // load records a test failure and answers a default Persisted.
  model::Persisted stored() {
    auto loaded = storage::load_persisted(state_file());
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : model::Persisted{};
  }
};

// alpha is marked by a .git folder and beta by a package.json, so a scan of code finds two
// projects.
TEST_F(ProjectCommandBodiesTest, AScanIsSharedAndWithdrawnThroughTheStateFile) {
  fs::create_directories(temp / "code" / "alpha" / ".git");
  fs::create_directories(temp / "code" / "beta");
  tidewell::testing::write_whole_file(temp / "code" / "beta" / "package.json", "{}");

  // A relative root is refused with the scan's sentence before any scan.
  EXPECT_EQ(invoke("scan_projects", {{"roots", {"code"}}, {"includeRecentWorkspaces", false}}).text,
            "Choose up to five absolute local scan folders.");
  CommandAnswer scanned =
      invoke("scan_projects", {{"roots", {(temp / "code").string()}}, {"includeRecentWorkspaces", false}});
  ASSERT_TRUE(scanned.ok) << scanned.text;
  // The members in the page's order.
  EXPECT_EQ(scanned.text.rfind("{\"projects\":[{\"id\":", 0), 0u) << scanned.text;
  EXPECT_TRUE(scanned.text.ends_with("],\"warnings\":[],\"truncated\":false}")) << scanned.text;
  JsonValue result = JsonValue::parse(scanned.text);
  ASSERT_EQ(result["projects"].size(), 2u);
  std::string alpha;
  for (const auto& project : result["projects"]) {
    if (project["name"] == "alpha") alpha = project["id"];
  }
  ASSERT_FALSE(alpha.empty()) << scanned.text;

  // The name alpha is not an id from the scan, so it is refused and nothing is written to the
  // state file.
  EXPECT_EQ(invoke("share_project_catalog", {{"projectIds", {"alpha"}}}).text,
            "Select projects from the current native scan results.");
  EXPECT_FALSE(stored().project_catalog_sync);
  // Sharing by a real id answers null and queues a sync with sequence 1, holding that project's id
  // and path.
  CommandAnswer shared_alpha = invoke("share_project_catalog", {{"projectIds", {alpha}}});
  EXPECT_TRUE(shared_alpha.ok);
  EXPECT_EQ(shared_alpha.text, "null");
  auto queued = stored().project_catalog_sync;
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->sequence, 1u);
  ASSERT_EQ(queued->projects.size(), 1u);
  EXPECT_EQ(queued->projects[0].id, alpha);
  EXPECT_EQ(queued->projects[0].path, temp / "code" / "alpha");

  // Clearing queues a second sync, sequence 2, with no projects, and marks the catalog pending in
  // the view.
  CommandAnswer cleared = invoke("clear_project_catalog");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.text, "null");
  queued = stored().project_catalog_sync;
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->sequence, 2u);
  EXPECT_TRUE(queued->projects.empty());
  EXPECT_TRUE(with_state([](worker::ReceiverState& s) { return s.view.project_catalog.pending; }));
}

TEST_F(ProjectCommandBodiesTest, AChosenProjectFolderIsAnsweredAsACandidateUnderReview) {
  fs::create_directories(temp / "gamma");
  fs::create_directory_symlink(temp / "gamma", temp / "link");

  // Sets the folder the dialog gives at the next invocation.
  dialog->answer((temp / "gamma").string());
  CommandAnswer chosen = invoke("choose_project_folder");
  ASSERT_TRUE(chosen.ok) << chosen.text;
  EXPECT_EQ(dialog->titles, std::vector<std::string>{"Choose a project folder to review"});
  JsonValue candidate = JsonValue::parse(chosen.text);
  EXPECT_EQ(chosen.text.rfind("{\"id\":", 0), 0u);
  EXPECT_EQ(candidate["name"], "gamma");
  EXPECT_EQ(candidate["path"], (temp / "gamma").string());
  EXPECT_EQ(candidate["source"], "folder");
  EXPECT_EQ(candidate["reason"], "Folder selected by you");
  // The chosen folder replaces the last scan result with that single project, under the same id
  // the page received, and no scan stays flagged as running.
  with_state([&](worker::ReceiverState& s) {
    ASSERT_TRUE(s.last_scan_result);
    ASSERT_EQ(s.last_scan_result->projects.size(), 1u);
    EXPECT_EQ(s.last_scan_result->projects[0].id, candidate["id"]);
    EXPECT_FALSE(s.view.scanning_projects);
  });
  // What the page may then share.
  EXPECT_EQ(invoke("share_project_catalog", {{"projectIds", {candidate["id"]}}}).text, "null");

  // A dismissal answers null, a symbolic link and a non-local choice are refused, and an
  // installing update refuses before any dialog.
  dialog->answer(Kind::dismissed);
  EXPECT_EQ(invoke("choose_project_folder").text, "null");
  dialog->answer((temp / "link").string());
  EXPECT_EQ(invoke("choose_project_folder").text,
            "Choose an existing absolute local project folder, rather than a symbolic link.");
  dialog->answer(Kind::not_local);
  EXPECT_EQ(invoke("choose_project_folder").text, "This local project folder is unavailable.");
  with_state([](worker::ReceiverState& s) { s.update_installing = true; });
  EXPECT_EQ(invoke("choose_project_folder").text, kUpdating);
  // Four dialogs were opened: the first choice, the dismissal, the link and the non-local choice;
  // the updating call opened none.
  EXPECT_EQ(dialog->titles.size(), 4u);
  // None of the refusals touched the earlier single-project scan result.
  EXPECT_EQ(with_state([](worker::ReceiverState& s) { return s.last_scan_result->projects.size(); }), 1u);
}

TEST_F(ProjectCommandBodiesTest, AChosenFolderIsProposedAsATaskFolder) {
  fs::create_directories(temp / "shop");
  fs::create_directory_symlink(temp / "shop", temp / "link");
  tidewell::testing::write_whole_file(temp / "notes.txt", "");
  fs::create_directories(temp / "bad-\xff");
  const std::string task_title = "Choose a project folder for Tidewell tasks";
  const std::string search_title = "Choose a folder to search for projects";

  struct Case {
    JsonValue arguments;
    std::string title;
  };
  // A missing, null or false forSearch all give the task title; only true gives the search title.
  for (const Case& c :
       {Case{JsonValue::object(), task_title}, Case{{{"forSearch", nullptr}}, task_title},
        Case{{{"forSearch", false}}, task_title}, Case{{{"forSearch", true}}, search_title}}) {
    dialog->titles.clear();
    dialog->answer((temp / "link").string());
    CommandAnswer chosen = invoke("choose_folder", c.arguments);
    ASSERT_TRUE(chosen.ok) << chosen.text;
    EXPECT_EQ(dialog->titles, std::vector<std::string>{c.title}) << c.arguments.dump();
    // The link's target, in the members' order.
    JsonValue folder = JsonValue::parse(chosen.text);
    std::string id = folder["id"];
    // The id is 36 characters long, and the exact text pins the member order id, label, path, with
    // the link resolved to shop.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(chosen.text, "{\"id\":\"" + id + "\",\"label\":\"shop\",\"path\":" +
                               JsonValue((temp / "shop").string()).dump() + "}");
  }

  // The root has no last name component, so its label falls back to Project.
  dialog->answer("/");
  EXPECT_EQ(JsonValue::parse(invoke("choose_folder").text)["label"], "Project");
  struct Refusal {
    platform::FolderChoice choice;
    std::string answer;
  };
  // A dismissal answers null; a non-local choice, a file, a missing folder and a name with the
  // byte 0xff each answer their own sentence.
  for (const Refusal& r : {
           Refusal{{Kind::dismissed, {}}, "null"},
           Refusal{{Kind::not_local, {}}, "This folder is unavailable."},
           Refusal{{Kind::chosen, (temp / "notes.txt").string()}, "Choose a folder."},
           Refusal{{Kind::chosen, (temp / "gone").string()}, "Cannot open this project folder."},
           Refusal{{Kind::chosen, (temp / "bad-\xff").string()}, "path contains invalid UTF-8 characters"},
       }) {
    if (r.choice.kind == Kind::chosen) {
      dialog->answer(r.choice.path);
    } else {
      dialog->answer(r.choice.kind);
    }
    EXPECT_EQ(invoke("choose_folder").text, r.answer) << r.choice.path;
  }
}

TEST_F(ProjectCommandBodiesTest, AnAgentChoiceIsNeverRefusedAndNeedsALocalFile) {
  // choose_agent still answers while an update installs and the receiver is busy.
  with_state([](worker::ReceiverState& s) {
    s.update_installing = true;
    s.busy = true;
  });
  dialog->answer("/opt/my tools/agent");
  CommandAnswer chosen = invoke("choose_agent");
  EXPECT_TRUE(chosen.ok);
  // The path comes back as a JSON string, with its space kept.
  EXPECT_EQ(chosen.text, "\"/opt/my tools/agent\"");
  EXPECT_EQ(dialog->titles, std::vector<std::string>{"Choose the installed agent executable"});
  dialog->answer(Kind::not_local);
  EXPECT_EQ(invoke("choose_agent").text, "This executable is unavailable.");
}

}  // namespace
}  // namespace tidewell::app
