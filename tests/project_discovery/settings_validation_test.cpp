/*
 * Checks validate_config, which tests the settings in a fixed order and answers only the first
 * failing rule's message, and check_queued_catalog_folders, which refuses changes to task folders
 * that a queued project-catalog selection still refers to. SetUp builds a temporary tree of search
 * folders, folders under hidden or private names, two folder links, and agent files of several
 * extensions. valid() returns settings that pass; each case changes one or two fields from it, and
 * cases that break two rules at once show which check runs first.
 */
#include "project_discovery/settings_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "temp_folder.h"

namespace tidewell::project_discovery {
namespace {

namespace fs = std::filesystem;
using model::Config;

// Messages shared by several cases; the rest are written inline.
constexpr const char* kSearchFolders =
    "Choose existing, resolved local search folders outside hidden or private directories.";
constexpr const char* kTaskFolderIdentity =
    "Each project folder needs a unique ID and a label of up to 120 characters.";
constexpr const char* kExecutable = "Choose a native agent executable, not a script or shell command.";
constexpr const char* kModel = "Use a Codex model name of up to 200 bytes without control characters.";
constexpr const char* kName = "Name this computer using 1–80 characters.";

class SettingsValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six plain search folders let five pass and a sixth exceed the count; the inner folders sit
    // under names the search folder rule refuses.
    for (const char* folder : {"src/a", "src/b", "src/c", "src/d", "src/e", "src/f", "src/.git/inner",
                               "src/node_modules/inner", "src/AppData/inner", "shop", "bin/tool.d"}) {
      fs::create_directories(temp / folder);
    }
    // Links over existing folders, so only the link itself can fail the linked cases.
    fs::create_directory_symlink(temp / "src", temp / "linked-src");
    fs::create_directory_symlink(temp / "shop", temp / "linked-shop");
    // All files are empty, so the executable cases differ by name alone: lowercase .sh, .cmd, .bat
    // and .ps1 are refused, while agent.CMD, agent.Bat and agent.exe pass, as does ".sh", whose
    // name has no extension under std::filesystem.
    for (const char* file : {"bin/agent", "bin/agent.sh", "bin/agent.cmd", "bin/agent.bat", "bin/agent.ps1",
                             "bin/agent.CMD", "bin/agent.Bat", "bin/agent.exe", "bin/.sh", "src/a/notes.txt"}) {
      tidewell::testing::write_whole_file(temp / file, "");
    }
  }

  Config valid() const {
    Config c = model::default_config();
    c.api_root = "https://tidewell.test";
    c.name = "Desk";
    c.workspaces = {{"shop", "Shop", temp / "shop"}};
    // One existing, resolved search folder also satisfies the remote search rule.
    c.project_search_roots = {temp / "src/a"};
    c.codex_path = temp / "bin/agent";
    return c;
  }

  tidewell::testing::TempFolder temp;
};

TEST_F(SettingsValidation, AnswersTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    const char* expected;  // nullptr: the settings pass
  };
  auto roots = [&](std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(temp / n);
    return out;
  };
  // Ids differ but every folder shares one path, so only the count or identity rules can fail.
  auto folders = [&](std::size_t n) {
    std::vector<model::Workspace> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"w" + std::to_string(i), "Shop", temp / "shop"});
    return out;
  };
  // The model is capped at 200 bytes, so 199 'm' plus a two-byte "é" fails; U+0085 counts as a
  // control character while U+00A0 does not, and an empty model passes. A name of only spaces is
  // refused, and a leading space counts toward the 80, so " " plus 80 letters fails. Labels of
  // only spaces are refused too.
  const Case cases[] = {
      {"valid settings", [](Config&) {}, nullptr},
      {"http address", [](Config& c) { c.api_root = "http://localhost"; },
       "Use HTTPS without a password, query, or fragment. Debug builds also allow localhost HTTP."},
      {"address before everything else",
       [](Config& c) {
         // The address is checked before everything, so the empty name goes unreported.
         c.api_root = "not a url";
         c.name = "";
       },
       "Enter a valid backend HTTPS URL."},
      {"search folder before model",
       [&](Config& c) {
         // A missing search folder is reported before the too-long model.
         c.project_search_roots = roots({"src/none"});
         c.codex_model = std::string(201, 'm');
       },
       kSearchFolders},
      {"name before task folders",
       [&](Config& c) {
         // The name rule runs before the task folder count.
         c.name = "";
         c.workspaces = folders(21);
       },
       kName},
      {"task folder before executable",
       [&](Config& c) {
         // A relative task folder is reported before the .sh executable.
         c.workspaces[0].path = "shop";
         c.codex_path = temp / "bin/agent.sh";
       },
       "Choose an existing absolute project folder."},
      {"auto-approve list", [](Config& c) { c.auto_approve_agents = {"codex", "codex"}; },
       "Choose each supported agent at most once for automatic approval."},
      {"five search folders", [&](Config& c) { c.project_search_roots = roots({"src/a", "src/b", "src/c", "src/d", "src/e"}); },
       nullptr},
      {"six search folders",
       [&](Config& c) { c.project_search_roots = roots({"src/a", "src/b", "src/c", "src/d", "src/e", "src/f"}); },
       "Choose up to five local project search folders."},
      {"under .git", [&](Config& c) { c.project_search_roots = roots({"src/.git/inner"}); }, kSearchFolders},
      {"under node_modules", [&](Config& c) { c.project_search_roots = roots({"src/node_modules/inner"}); },
       kSearchFolders},
      {"under AppData", [&](Config& c) { c.project_search_roots = roots({"src/AppData/inner"}); }, kSearchFolders},
      {"through a link", [&](Config& c) { c.project_search_roots = roots({"linked-src/a"}); }, kSearchFolders},
      {"repeated with a trailing slash",
       [&](Config& c) { c.project_search_roots = {temp / "src/a", fs::path((temp / "src/a").native() + "/")}; },
       kSearchFolders},
      {"missing search folder", [&](Config& c) { c.project_search_roots = roots({"src/none"}); }, kSearchFolders},
      {"search folder that is a file", [&](Config& c) { c.project_search_roots = roots({"src/a/notes.txt"}); },
       kSearchFolders},
      {"relative search folder", [](Config& c) { c.project_search_roots = {"src/a"}; }, kSearchFolders},
      {"remote search with nothing to search",
       [](Config& c) {
         // With remote search on, at least one source must remain: a search folder, recent
         // workspaces, or a task folder; the next three cases each keep one.
         c.allow_remote_project_search = true;
         c.project_search_roots.clear();
         c.workspaces.clear();
       },
       "Choose a search folder, include recent editor workspaces, or enable a task folder before allowing phone "
       "searches."},
      {"remote search over a task folder",
       [](Config& c) {
         c.allow_remote_project_search = true;
         c.project_search_roots.clear();
       },
       nullptr},
      {"remote search over recent workspaces",
       [](Config& c) {
         c.allow_remote_project_search = true;
         c.project_search_roots.clear();
         c.workspaces.clear();
         c.include_recent_project_workspaces = true;
       },
       nullptr},
      {"remote search over a search folder",
       [](Config& c) {
         c.allow_remote_project_search = true;
         c.workspaces.clear();
       },
       nullptr},
      {"model of 200 bytes", [](Config& c) { c.codex_model = std::string(200, 'm'); }, nullptr},
      {"model of 201 bytes in 200 characters", [](Config& c) { c.codex_model = std::string(199, 'm') + "é"; },
       kModel},
      {"model of 201 bytes", [](Config& c) { c.codex_model = std::string(201, 'm'); }, kModel},
      {"model with a tab", [](Config& c) { c.codex_model = "gpt\t5"; }, kModel},
      {"model with U+0085", [](Config& c) { c.codex_model = "gpt\u00855"; }, kModel},
      {"model with U+00A0", [](Config& c) { c.codex_model = "gpt\u00A05"; }, nullptr},
      {"empty model", [](Config& c) { c.codex_model = ""; }, nullptr},
      {"name of spaces", [](Config& c) { c.name = "  \u3000"; }, kName},
      {"name of 80 characters", [](Config& c) { c.name = std::string(40, 'a') + std::string(40, 'a'); }, nullptr},
      {"name of 80 accented characters", [](Config& c) {
         // Names are limited in characters, not bytes: 80 two-byte characters pass.
         c.name.clear();
         for (int i = 0; i < 80; ++i) c.name += "é";
       }, nullptr},
      {"name of 81 characters", [](Config& c) { c.name = " " + std::string(80, 'a'); }, kName},
      {"20 task folders", [&](Config& c) {
         // Twenty is the most task folders accepted; one more gets its own message.
         c.workspaces = folders(20);
       }, nullptr},
      {"21 task folders", [&](Config& c) { c.workspaces = folders(21); },
       "The receiver supports up to 20 project folders."},
      {"repeated id", [&](Config& c) { c.workspaces = {folders(1)[0], folders(1)[0]}; }, kTaskFolderIdentity},
      {"empty id", [](Config& c) { c.workspaces[0].id = ""; }, kTaskFolderIdentity},
      {"label of 120 characters", [](Config& c) { c.workspaces[0].label = std::string(120, 'l'); }, nullptr},
      {"label of 120 accented characters",
       [](Config& c) {
         // Labels are counted in characters as well, so 120 two-byte characters pass.
         c.workspaces[0].label.clear();
         for (int i = 0; i < 120; ++i) c.workspaces[0].label += "é";
       },
       nullptr},
      {"label of 121 characters", [](Config& c) { c.workspaces[0].label = std::string(121, 'l'); },
       kTaskFolderIdentity},
      {"label of spaces", [](Config& c) { c.workspaces[0].label = "   "; }, kTaskFolderIdentity},
      {"relative task folder", [](Config& c) { c.workspaces[0].path = "shop"; },
       "Choose an existing absolute project folder."},
      {"missing task folder", [&](Config& c) { c.workspaces[0].path = temp / "gone"; },
       "Choose an existing absolute project folder."},
      {"task folder that is a file", [&](Config& c) { c.workspaces[0].path = temp / "bin/agent"; },
       "Choose an existing absolute project folder."},
      {"linked task folder", [&](Config& c) { c.workspaces[0].path = temp / "linked-shop"; },
       "Choose the project's resolved folder path, rather than a symbolic link."},
      {"task folder with a trailing slash", [&](Config& c) { c.workspaces[0].path = (temp / "shop").native() + "/"; },
       nullptr},
      {"agent ending .sh", [&](Config& c) { c.claude_path = temp / "bin/agent.sh"; }, kExecutable},
      {"agent naming a folder", [&](Config& c) { c.antigravity_path = temp / "bin/tool.d"; }, kExecutable},
      {"relative agent", [](Config& c) { c.codex_path = "bin/agent"; }, kExecutable},
      {"missing agent", [&](Config& c) { c.codex_path = temp / "bin/none"; }, kExecutable},
      {"agent.cmd", [&](Config& c) { c.codex_path = temp / "bin/agent.cmd"; }, kExecutable},
      {"agent.bat", [&](Config& c) { c.codex_path = temp / "bin/agent.bat"; }, kExecutable},
      {"agent.ps1", [&](Config& c) { c.codex_path = temp / "bin/agent.ps1"; }, kExecutable},
      {"agent.CMD", [&](Config& c) { c.codex_path = temp / "bin/agent.CMD"; }, nullptr},
      {"agent.Bat", [&](Config& c) { c.codex_path = temp / "bin/agent.Bat"; }, nullptr},
      {"agent.exe", [&](Config& c) { c.codex_path = temp / "bin/agent.exe"; }, nullptr},
      {"a name that is only an extension", [&](Config& c) { c.codex_path = temp / "bin/.sh"; }, nullptr},
  };
  for (const auto& c : cases) {
    Config config = valid();
    c.change(config);
    auto r = validate_config(config);
    if (c.expected == nullptr) {
      // r.error() is read only when r is not ok.
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
    } else {
      EXPECT_FALSE(r.ok()) << c.name;
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.expected) << c.name;
      }
    }
  }
}

TEST_F(SettingsValidation, QueuedCatalogKeepsItsTaskFolders) {
  model::Persisted stored = model::default_persisted();
  stored.config = valid();
  // The credential "cred" and device "dev" match the scope below, which makes the queued selection
  // count for this pairing.
  stored.pairing = model::Pairing{"p", "c", "e", "cred", "dev"};
  const model::CatalogScope scope{stored.config.api_root, "cred", "dev"};
  // The first entry refers to task folder id "shop"; the second has no task folder and constrains
  // nothing.
  stored.project_catalog_sync = model::CatalogSync{
      "op", 1, {{"p1", "Shop", temp / "shop", "configured", "shop"}, {"p2", "Other", "/x", "folder", std::nullopt}},
      scope};
  const char* refused =
      "Clear the queued project suggestions before removing or changing a task folder referenced by that selection.";

  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    bool ok;
  };
  // Only a label change is allowed; removing the folder, moving its path or changing its id breaks
  // the selection's reference.
  const Case cases[] = {
      {"unchanged", [](Config&) {}, true},
      {"label changed", [](Config& c) { c.workspaces[0].label = "Renamed"; }, true},
      {"folder removed", [](Config& c) { c.workspaces.clear(); }, false},
      {"folder moved", [&](Config& c) { c.workspaces[0].path = temp / "src/a"; }, false},
      {"folder re-numbered", [](Config& c) { c.workspaces[0].id = "shop-2"; }, false},
  };
  for (const auto& c : cases) {
    Config next = stored.config;
    c.change(next);
    // Compares the stored settings with the proposed `next` against the queued selection.
    auto r = check_queued_catalog_folders(stored, next);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), refused) << c.name;
    }
  }

  // A selection queued for another pairing does not count.
  Config dropped = stored.config;
  dropped.workspaces.clear();
  model::Persisted other = stored;
  // A different credential id, or a missing device id, makes the scope differ from the pairing, so
  // dropping the folder is allowed.
  other.pairing->credential_id = "cred-2";
  EXPECT_TRUE(check_queued_catalog_folders(other, dropped).ok());
  other = stored;
  other.pairing->device_id.reset();
  EXPECT_TRUE(check_queued_catalog_folders(other, dropped).ok());
}

}  // namespace
}  // namespace tidewell::project_discovery
