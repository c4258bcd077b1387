/*
 * Checks how recent editor workspaces become project candidates: which storage folders are looked
 * in under a configuration base, how one workspace.json's bytes are turned into a local folder
 * path, and how a scan reads those files into "recent_workspace" candidates. The RecentWorkspaces
 * fixture builds a throwaway configuration tree holding only the editors and storage folders a
 * test creates, then scans it with the standard limits on a real clock. Together the tests pin
 * down which file contents, file kinds and counts are passed over, and that a task folder at the
 * same path takes precedence.
 */
#include "project_discovery/recent_workspaces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scan_fixture.h"

namespace tidewell::project_discovery {
namespace {

using namespace testing;
using tidewell::testing::TempFolder;
using tidewell::testing::write_whole_file;

// The extra "other" key shows that keys besides "folder" are ignored rather than refused.
std::string workspace_json(const std::string& url) { return R"({"folder":")" + url + R"(","other":[1]})"; }

TEST(EditorStorages, AreCodeCursorAndAntigravityUnderTheBase) {
  // With no base there is nowhere to look; with one, the three storage paths come back in this
  // fixed order.
  EXPECT_TRUE(editor_workspace_storages(std::nullopt).empty());
  EXPECT_EQ(editor_workspace_storages("/home/me/.config"),
            (std::vector<fs::path>{"/home/me/.config/Code/User/workspaceStorage",
                                   "/home/me/.config/Cursor/User/workspaceStorage",
                                   "/home/me/.config/Antigravity/User/workspaceStorage"}));
}

TEST(WorkspaceJsonFolder, TakesOnlyPlainLocalFileUrls) {
  struct Case {
    std::string bytes;
    std::optional<std::string> expected;
  };
  // Each case pairs raw file bytes with the folder expected, or nullopt for a refusal.
  // Percent-escapes are decoded, an empty or "localhost" host is accepted, the scheme matches in
  // any case, whitespace around the object is allowed and an escaped ".." is resolved. A leading
  // byte-order mark, trailing bytes, a repeated key, any other host or a user part, a query or
  // fragment, a non-file scheme, an escaped "/", NUL, bad UTF-8 or a control character refuse the
  // file, as does a non-string folder or a file without one.
  const Case cases[] = {
      {workspace_json("file:///home/me/app"), "/home/me/app"},
      {workspace_json("file://localhost/home/me/My%20App"), "/home/me/My App"},
      {workspace_json("FILE:///home/caf%C3%A9/"), "/home/caf\xC3\xA9/"},
      {" \n" + workspace_json("file:///w") + "\r\n\t ", "/w"},
      {"\xEF\xBB\xBF" + workspace_json("file:///w"), std::nullopt},  // byte-order mark
      {workspace_json("file:///w") + "x", std::nullopt},              // trailing bytes
      {R"({"folder":"file:///w","folder":"file:///v"})", std::nullopt},
      {workspace_json("file://server/share/app"), std::nullopt},
      {workspace_json("file://me@localhost/w"), std::nullopt},
      {workspace_json("file:///w?x=1"), std::nullopt},
      {workspace_json("file:///w#top"), std::nullopt},
      {workspace_json("vscode-remote://ssh-remote%2Bbox/home/me"), std::nullopt},
      {workspace_json("https://example.com/w"), std::nullopt},
      {workspace_json("not a url"), std::nullopt},
      {workspace_json("file:///a%2Fb"), std::nullopt},     // "/" inside one name
      {workspace_json("file:///a%00b"), std::nullopt},     // NUL
      {workspace_json("file:///a%FFb"), std::nullopt},     // not UTF-8
      {workspace_json("file:///a/%2E%2E/b"), "/b"},  // the URL rules resolve an encoded ".."
      {workspace_json("file:///a%09b"), std::nullopt},     // a control character
      {R"({"folder":7})", std::nullopt},
      {R"({"configuration":"file:///w.code-workspace"})", std::nullopt},
      {R"(["file:///w"])", std::nullopt},
  };
  // Streaming the bytes names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(workspace_json_folder(c.bytes), c.expected) << c.bytes;
}

// A configuration folder where only the editors the test creates exist.
class RecentWorkspaces : public ::testing::Test {
 protected:
  // Adds a workspace `name` to `editor` whose file holds `bytes`.
  fs::path add_workspace(const std::string& editor, const std::string& name, const std::string& bytes) {
    // This is the layout editor_workspace_storages answers for `config`, so every folder added
    // here is one the scan visits.
    fs::path folder = config / editor / "User/workspaceStorage" / name;
    make_folder(folder);
    write_whole_file(folder / "workspace.json", bytes);
    return folder;
  }
  fs::path add_workspace_for(const std::string& editor, const std::string& name, const fs::path& project) {
    return add_workspace(editor, name, workspace_json("file://" + project.native()));
  }
  model::ProjectScanResult scan_editors(ScanRequest request = {}, const ScanLimits& limits = {}) {
    // Storages always come from this fixture's config, replacing any the caller put in `request`.
    request.editor_storages = editor_workspace_storages(config);
    return scan(request, limits);
  }
  std::vector<std::string> found() {
    std::vector<std::string> out;
    for (const auto& p : scan_editors().projects) out.push_back(p.name);
    return out;
  }

  TempFolder temp;
  // These are initialized after `temp` because members initialize in declaration order; placed
  // above it they would use `temp` before it exists.
  fs::path config = temp / "config";
  fs::path projects = temp / "projects";
};

TEST_F(RecentWorkspaces, ReadsTheFoldersOfTheEditorsThatExist) {
  make_folder(projects / "app");
  add_workspace_for("Cursor", "1", projects / "app");
  auto result = scan_editors();
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].path, projects / "app");
  EXPECT_EQ(result.projects[0].source, "recent_workspace");
  EXPECT_EQ(result.projects[0].reason, "Local editor workspace metadata");
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(result.truncated);
}

TEST_F(RecentWorkspaces, PassesOverMalformedLargeLinkedAndSpecialFiles) {
  // Every target folder exists, so each refusal below comes from the workspace file, not from a
  // missing project.
  for (const char* name : {"bom", "trailing", "host", "query", "slash", "big", "exact", "linkfile", "fifo", "lfolder"}) {
    make_folder(projects / name);
  }
  auto url = [&](const char* name) { return "file://" + (projects / name).native(); };
  add_workspace("Code", "1", "\xEF\xBB\xBF" + workspace_json(url("bom")));
  add_workspace("Code", "2", workspace_json(url("trailing")) + "}");
  add_workspace("Code", "3", workspace_json("file://server" + (projects / "host").native()));
  add_workspace("Code", "4", workspace_json(url("query") + "?x=1"));
  // The escaped "/" would decode to "sl/ash"; that folder is created so only the escaping rule can
  // drop this workspace.
  add_workspace("Code", "5", workspace_json("file://" + projects.native() + "/sl%2Fash"));
  make_folder(projects / "sl/ash");
  // Padded with spaces to the byte: 16384 is read, 16385 is not.
  std::string exact = workspace_json(url("exact"));
  // Padded to exactly kMaxWorkspaceFileBytes, which is still read; the next file is one byte over
  // and skipped.
  add_workspace("Code", "6", exact + std::string(kMaxWorkspaceFileBytes - exact.size(), ' '));
  std::string big = workspace_json(url("big"));
  add_workspace("Code", "7", big + std::string(kMaxWorkspaceFileBytes + 1 - big.size(), ' '));
  // A workspace file that is a link, or a pipe nobody writes to.
  fs::path linked = add_workspace("Code", "8", "");
  fs::remove(linked / "workspace.json");
  write_whole_file(temp / "target.json", workspace_json(url("linkfile")));
  fs::create_symlink(temp / "target.json", linked / "workspace.json");
  fs::path fifo = add_workspace("Code", "9", "");
  fs::remove(fifo / "workspace.json");
  // Under POSIX, opening a FIFO for reading with no writer blocks, so this case also shows the
  // scan does not hang on it.
  ASSERT_EQ(::mkfifo((fifo / "workspace.json").c_str(), 0600), 0);
  // A workspace folder that is a link.
  fs::path real = add_workspace("Code", "real", workspace_json(url("lfolder")));
  // The storage folder itself becomes a link to a moved copy that still holds a valid file.
  fs::rename(real, temp / "moved");
  fs::create_directory_symlink(temp / "moved", real);

  // Of the ten workspaces, only the one padded to the exact size limit yields a project.
  EXPECT_EQ(found(), std::vector<std::string>{"exact"});
}

TEST_F(RecentWorkspaces, AVanishedFolderStillCountsAgainstTheLimit) {
  make_folder(projects / "first");
  make_folder(projects / "second");
  // Storage folders are examined by name, so "a" comes first; its folder was never created, yet it
  // uses one of the two allowed, leaving room for "b" only and marking the result truncated.
  add_workspace_for("Code", "a", projects / "gone");
  add_workspace_for("Code", "b", projects / "first");
  add_workspace_for("Code", "c", projects / "second");
  auto result = scan_editors({}, {.max_recent_workspaces = 2});
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].name, "first");
  EXPECT_TRUE(result.truncated);
}

// Names w1000 to w1199 sort before "x", so the first 128 examined are w1000 to w1127. Only w1127
// (i == 127) points at a folder that exists, "last"; w1128's "beyond" and the other editor's
// "cursor" lie past the cap, which sets truncated.
TEST_F(RecentWorkspaces, ExaminesTheFirst128ByNameOverAllEditors) {
  make_folder(projects / "last");
  make_folder(projects / "beyond");
  make_folder(projects / "cursor");
  for (int i = 0; i < 200; ++i) {
    std::string name = "w" + std::to_string(1000 + i);
    fs::path project = i == 127 ? projects / "last" : i == 128 ? projects / "beyond" : projects / name;
    add_workspace_for("Code", name, project);
  }
  add_workspace_for("Cursor", "x", projects / "cursor");
  auto result = scan_editors();
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].name, "last");
  EXPECT_TRUE(result.truncated);
}

TEST_F(RecentWorkspaces, ATaskFolderNamedByAWorkspaceIsListedOnceAsConfigured) {
  make_folder(projects / "app");
  add_workspace_for("Antigravity", "1", projects / "app");
  // The workspace and the task folder name the same path; only the configured entry is kept.
  auto result = scan_editors({.task_folders = {task_folder(projects / "app")}});
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].source, "configured");
}

}  // namespace
}  // namespace tidewell::project_discovery
