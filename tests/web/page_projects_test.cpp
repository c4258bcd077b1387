// The projects card: choosing where to look, searching, ticking and
// reviewing found projects, sending them, and the shared suggestions.

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds one scan_projects entry whose path is the name under a fixed folder; project("p-2",
// "api") gives path ".../code/api" and reason "package.json", and an empty reason can be passed
// instead.
json project(const std::string& id, const std::string& name, const std::string& reason = "package.json") {
  return {{"id", id}, {"name", name}, {"path", "/home/ana/code/" + name}, {"source", "folder"}, {"reason", reason}};
}

// Builds a choose_folder reply whose label and path are both the given path and whose id is
// "root-" followed by it.
json folder(const std::string& path) { return {{"id", "root-" + path}, {"label", path}, {"path", path}}; }

// The names shown in a list of project entries, in order.
std::string names_in(PageHost& host, const std::string& list) {
  // Returns the JSON array text of the bold names inside the entries of the list with this id, so
  // tests compare it as a string such as R"(["api"])".
  return host.eval("[...document.querySelectorAll('#" + list + " .project-description strong')].map((e) => e.textContent)");
}

// Opens the page and then the project card, and wraps ticking and searching so each test reads as
// steps.
class ProjectsCard : public PageTest {
 protected:
  void open_card(const model::ReceiverStateView& view) {
    open_with(view);
    // One click opens the card; the first test checks that it then reads "Hide search".
    host->click("open-discovery");
  }
  void tick(const std::string& id) {
    host->eval("document.querySelector('#project-candidates input[data-id=\"" + id + "\"]').click()");
    // Settling after the click lets the status line and the review react before the next check.
    host->settle();
  }
  void search(const json& reply) {
    // The answer is queued first so the scan_projects call made by the click gets it.
    host->answer_next("scan_projects", reply.dump());
    host->click("find-projects");
  }
};

TEST_F(ProjectsCard, ChoosesWhereToLookAndSearches) {
  open_card(views::fresh());
  EXPECT_EQ(text("open-discovery"), "Hide search");
  EXPECT_EQ(host->eval("document.getElementById('open-discovery').getAttribute('aria-expanded')"), "\"true\"");
  // The fresh view has no search folder, no recent workspaces and no task folder, so searching is
  // disabled.
  EXPECT_TRUE(disabled("find-projects")) << "no folder, no recent workspaces, no task folder";

  // Six picks with /srv/a twice: the duplicate is dropped, five folders show in the order added,
  // and adding stops at five, though all six choose_folder calls were made.
  for (const char* path : {"/srv/a", "/srv/b", "/srv/a", "/srv/c", "/srv/d", "/srv/e"}) {
    host->answer_next("choose_folder", folder(path).dump());
    host->click("add-scan-root");
  }
  EXPECT_EQ(host->eval("[...document.querySelectorAll('#scan-roots .project-path')].map((e) => e.textContent)"),
            R"(["/srv/a","/srv/b","/srv/c","/srv/d","/srv/e"])");
  EXPECT_TRUE(disabled("add-scan-root"));
  EXPECT_EQ(host->count("choose_folder"), 6u);
  EXPECT_EQ(host->arguments_of("choose_folder")[0], R"({"forSearch":true})");
  EXPECT_FALSE(disabled("find-projects"));

  // Clearing the calls after including recent workspaces leaves only the scan's arguments to
  // check.
  host->click("include-recent-workspaces");
  host->clear_calls();
  search({{"projects", {project("p-1", "website"), project("p-2", "api"), project("p-3", "docs", "")}},
          {"warnings", {"Skipped /srv/c: permission denied.", "Skipped /srv/d: not found."}},
          {"truncated", true}});
  EXPECT_THAT(host->arguments_of("scan_projects"),
              ElementsAre(R"({"includeRecentWorkspaces":true,"roots":["/srv/a","/srv/b","/srv/c","/srv/d","/srv/e"]})"));
  EXPECT_FALSE(hidden("scan-results"));
  // truncated true adds the limit notice after the counts; nothing is ticked yet, so 0 selected.
  EXPECT_EQ(text("project-scan-status"),
            "3 found · 0 selected · Search limit reached; choose a more specific folder to find others.");
  // The warnings are shown one per line, in the reply's order.
  EXPECT_EQ(text("project-scan-warnings"), "Skipped /srv/c: permission denied.\nSkipped /srv/d: not found.");
  EXPECT_EQ(names_in(*host, "project-candidates"), R"(["website","api","docs"])");

  // The filter ignores case and surrounding spaces: "  API " matches only "api".
  type("project-search", "  API ");
  EXPECT_EQ(names_in(*host, "project-candidates"), R"(["api"])");
  type("project-search", "zzz");
  EXPECT_EQ(names_in(*host, "project-candidates"), "[]");
  EXPECT_EQ(text("no-project-results"), "No projects match this search.");
  // An empty filter brings every result back before the next steps.
  type("project-search", "");

  // Removing a folder needs no command.
  host->clear_calls();
  // Removing a search folder is handled on the page alone, and with four folders left the add
  // button works again.
  host->eval("document.querySelector('#scan-roots button').click()");
  EXPECT_THAT(host->calls(), IsEmpty());
  EXPECT_FALSE(disabled("add-scan-root"));

  // An empty result gives the no-projects message, which differs from the no-match message seen
  // above.
  search({{"projects", json::array()}, {"warnings", json::array()}, {"truncated", false}});
  EXPECT_EQ(text("no-project-results"), "No projects found. Choose another folder or include recent editor workspaces.");

  // refuse_next makes the next scan fail; the earlier results are hidden and the refusal text
  // appears in the error line.
  host->refuse_next("scan_projects", "Choose at most five folders to search.");
  host->click("find-projects");
  EXPECT_TRUE(hidden("scan-results")) << "a failed search leaves no result";
  EXPECT_EQ(text("error"), "Choose at most five folders to search.");
}

TEST_F(ProjectsCard, OneSavedTaskFolderIsEnoughToSearch) {
  open_card(views::paired_ready());
  // The paired view lets the search run though no search folder was added and the list of search
  // folders is empty.
  EXPECT_FALSE(disabled("find-projects"));
  EXPECT_EQ(host->eval("document.querySelectorAll('#scan-roots .scan-root').length"), "0");
}

TEST_F(ProjectsCard, TicksReviewAndSendInTheirOwnOrders) {
  open_card(views::paired_ready());
  search({{"projects", {project("p-1", "website"), project("p-2", "api"), project("p-3", "docs")}},
          {"warnings", json::array()}, {"truncated", false}});
  // Ticking p-3 before p-1 sets up the check that review and sending use different orders.
  tick("p-3");
  tick("p-1");
  EXPECT_EQ(text("project-scan-status"), "3 found · 2 selected");
  EXPECT_EQ(text("review-projects"), "Review 2 selected projects");
  host->click("review-projects");
  EXPECT_FALSE(hidden("project-review"));
  // The review lists the ticked projects in the order of the results, not of the ticks.
  EXPECT_EQ(names_in(*host, "review-project-list"), R"(["website","docs"])") << "result order";
  EXPECT_TRUE(hidden("pair-before-sharing"));

  // A tick while the review is open closes it; ticking p-2 again unticks it, so two stay selected.
  tick("p-2");
  EXPECT_TRUE(hidden("project-review")) << "a new tick closes the review";
  tick("p-2");
  EXPECT_EQ(text("review-projects"), "Review 2 selected projects");
  host->click("review-projects");
  host->clear_calls();
  host->click("confirm-share-projects");
  // The share command lists the ids in tick order, p-3 then p-1, and the review closes afterwards.
  EXPECT_THAT(host->arguments_of("share_project_catalog"), ElementsAre(R"({"projectIds":["p-3","p-1"]})"));
  EXPECT_TRUE(hidden("project-review"));

  // A project chosen directly joins the result once, unticked.
  for (int i = 0; i < 2; ++i) {
    // The same folder is chosen twice; p-4 appears once at the end of the results and is not
    // ticked.
    host->answer_next("choose_project_folder", project("p-4", "designs", "Chosen folder").dump());
    host->click("choose-project-folder");
  }
  EXPECT_EQ(names_in(*host, "project-candidates"), R"(["website","api","docs","designs"])");
  EXPECT_FALSE(host->truth("document.querySelector('#project-candidates input[data-id=\"p-4\"]').checked"));
}

TEST_F(ProjectsCard, SharingNeedsAPairingAndNothingPending) {
  auto unpaired = views::fresh();
  unpaired.config.workspaces = {{"w-1", "website", "/home/ana/code/website"}};
  open_card(unpaired);
  search({{"projects", {project("p-1", "website")}}, {"warnings", json::array()}, {"truncated", false}});
  tick("p-1");
  host->click("review-projects");
  // Without a pairing the review shows the pairing notice and sending is disabled.
  EXPECT_FALSE(hidden("pair-before-sharing"));
  EXPECT_EQ(text("pair-before-sharing"), "Pair this computer before sending projects.");
  EXPECT_TRUE(disabled("confirm-share-projects"));

  auto shared = views::paired_ready();
  shared.project_catalog.projects = {{"p-1", "website", "/home/ana/code/website", "folder", std::nullopt}};
  // A poll with a paired view and one shared project keeps the open review and enables sending.
  show(shared);
  EXPECT_FALSE(disabled("confirm-share-projects"));
  EXPECT_EQ(text("catalog-status"),
            "1 project suggestion sent to Tidewell. Review them in Projects → From your computers.");
  EXPECT_FALSE(hidden("shared-projects-details"));
  EXPECT_EQ(names_in(*host, "shared-project-list"), R"(["website"])");

  // A pending catalog change disables sending again and replaces the status text.
  shared.project_catalog.pending = true;
  show(shared);
  EXPECT_EQ(text("catalog-status"), "Your project-sharing change is saved on this computer and waiting to be sent. "
                                    "It will retry when connected.");
  EXPECT_TRUE(disabled("confirm-share-projects"));

  shared.project_catalog.pending = false;
  shared.project_catalog.error = "Cannot reach Tidewell. Waiting for a connection.";
  show(shared);
  EXPECT_EQ(text("catalog-error"), "Cannot reach Tidewell. Waiting for a connection.");

  host->clear_calls();
  // The shared list is opened so its clear button can be clicked; the first click only asks for
  // confirmation and sends nothing.
  host->eval("document.getElementById('shared-projects-details').open = true");
  host->click("clear-shared-projects");
  EXPECT_FALSE(hidden("clear-catalog-review"));
  EXPECT_THAT(host->calls(), IsEmpty());
  host->click("cancel-clear-catalog");
  EXPECT_TRUE(hidden("clear-catalog-review"));
  host->click("clear-shared-projects");
  host->click("confirm-clear-catalog");
  // Confirming sends clear_project_catalog with an empty object and closes the question.
  EXPECT_THAT(host->arguments_of("clear_project_catalog"), ElementsAre("{}"));
  EXPECT_TRUE(hidden("clear-catalog-review"));
}

TEST_F(ProjectsCard, ThePhoneSearchSettingIsSavedWithTheSearchFolders) {
  open_card(views::paired_ready());
  EXPECT_EQ(text("remote-project-status"), "Phone project searches are off.");
  EXPECT_TRUE(disabled("save-project-search"));
  // Changing the phone setting shows the unsaved notice; the save button, disabled before, is used
  // below.
  host->click("allow-remote-project-search");
  EXPECT_FALSE(hidden("remote-project-pending"));
  EXPECT_EQ(text("remote-project-pending"), "Search settings changed — save to apply.");
  host->answer_next("choose_folder", folder("/srv/projects").dump());
  host->click("add-scan-root");
  host->click("include-recent-workspaces");
  host->clear_calls();
  // One save_settings call carries the phone setting, the recent-workspace choice and the search
  // folder together.
  host->click("save-project-search");
  ASSERT_EQ(host->count("save_settings"), 1u);
  const std::string saved = host->arguments_of("save_settings")[0];
  EXPECT_THAT(saved, HasSubstr(R"("allowRemoteProjectSearch":true)"));
  EXPECT_THAT(saved, HasSubstr(R"("includeRecentProjectWorkspaces":true)"));
  EXPECT_THAT(saved, HasSubstr(R"("projectSearchRoots":["/srv/projects"])"));

  // The status text for an enabled phone search depends on the stored view: paused gives one text,
  // no pairing another.
  auto stored = views::paired_ready();
  stored.config.allow_remote_project_search = true;
  stored.config.paused = true;
  show(stored);
  EXPECT_EQ(text("remote-project-status"), "Phone project searches enabled · task receiving is paused.");
  stored.pairing.reset();
  show(stored);
  EXPECT_EQ(text("remote-project-status"),
            "Phone project searches enabled in settings. Pair this computer to receive requests.");
}

TEST_F(ProjectsCard, EveryEditingControlWaitsWhileATaskRuns) {
  open_card(views::paired_ready());
  host->answer_next("choose_folder", folder("/srv/projects").dump());
  host->click("add-scan-root");
  search({{"projects", {project("p-1", "website")}}, {"warnings", json::array()}, {"truncated", false}});
  tick("p-1");
  host->click("review-projects");
  // A poll with a waiting task arrives while the review is open, so its confirm and cancel buttons
  // are among the controls checked.
  show(views::approval_waiting());
  for (const char* id : {"add-scan-root", "choose-project-folder", "include-recent-workspaces",
                         "allow-remote-project-search", "save-project-search", "find-projects", "project-search",
                         "review-projects", "confirm-share-projects", "cancel-project-review", "clear-shared-projects"}) {
    EXPECT_TRUE(disabled(id)) << id;
  }
  // The rows and checkboxes built from the results and folders are checked as groups, since their
  // ids are not fixed.
  EXPECT_TRUE(host->truth("[...document.querySelectorAll('#scan-roots button, #project-candidates input')]"
                          ".every((c) => c.disabled)"));
  EXPECT_TRUE(host->truth("[...document.querySelectorAll('.agent-card input, .manual-agent button')]"
                          ".every((c) => c.disabled)"));
}

TEST_F(ProjectsCard, ShowsProjectTextsAsTextAndKeepsFocusAcrossPolls) {
  // The markup holds an image whose error handler would set window.__injected; it goes into names,
  // paths, labels, warnings and errors.
  const std::string markup = "<img src=x onerror=\"window.__injected=1\"><b>x</b>";
  auto view = views::paired_ready();
  view.project_catalog.projects = {{"p-9", markup, "/srv/" + markup, "folder", std::nullopt}};
  view.project_catalog.error = markup;
  open_card(view);
  host->answer_next("choose_folder", json{{"id", "r"}, {"label", markup}, {"path", "/srv/" + markup}}.dump());
  host->click("add-scan-root");
  search({{"projects", {{{"id", "p-1"}, {"name", markup}, {"path", "/srv/" + markup}, {"source", "folder"},
                         {"reason", markup}}}},
          {"warnings", {markup}}, {"truncated", false}});
  EXPECT_EQ(text("catalog-error"), markup);
  EXPECT_EQ(text("project-scan-warnings"), markup);
  EXPECT_EQ(host->eval("document.querySelector('#scan-roots button').getAttribute('aria-label')"),
            json("Remove search folder " + markup).dump());
  EXPECT_EQ(host->eval("document.querySelector('#project-candidates input').getAttribute('aria-label')"),
            json("Select " + markup + " at /srv/" + markup).dump());
  EXPECT_EQ(host->eval("document.querySelector('#project-candidates .footnote').textContent"), json(markup).dump());
  // No image or bold element exists in the page and the handler never ran, so every text was
  // inserted as text.
  EXPECT_EQ(host->eval("document.querySelectorAll('#app img, #app b').length"), "0");
  EXPECT_EQ(host->eval("window.__injected === undefined"), "true");

  // After a focused checkbox is ticked, a poll bringing the same view must leave that checkbox
  // focused and ticked.
  host->eval("document.querySelector('#project-candidates input').focus()");
  tick("p-1");
  show(view);
  EXPECT_TRUE(host->truth("document.activeElement === document.querySelector('#project-candidates input')"));
  EXPECT_TRUE(host->truth("document.querySelector('#project-candidates input').checked"));
}

}  // namespace
}  // namespace tidewell::testing
