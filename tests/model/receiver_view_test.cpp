/*
 * Checks the exact JSON text that write_receiver_state_view produces for a receiver's state. Two
 * builders make an unpaired view and a busy paired one, and written() turns a view into text,
 * failing the test on error. Comparing whole strings fixes the member order, the null written for
 * each absent optional value, and the number and escape forms. One test only searches for
 * fragments of a changed view. The last test spoils one path at a time in the busy view and
 * expects the whole write to fail with one error instead of giving partial text.
 */
#include "model/receiver_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tidewell::model {
namespace {

// No available version is set, so the writer must emit availableVersion as null.
UpdateStatus idle_update() {
  return {"idle", "0.1.10", std::nullopt, "Updates are checked automatically when enabled."};
}

// A new receiver: nothing paired, no task, no detection yet.
ReceiverStateView unpaired_view() {
  // Starts from default_config(), so the expected config member shows those defaults: paused true,
  // automatic updates on, and every path and list empty.
  ReceiverStateView v;
  v.config = default_config();
  v.scanning_agents = true;
  v.connection = "Not paired";
  v.update = idle_update();
  return v;
}

// Used as the second agent in busy_view. Its path, version and source are absent and must come out
// as null, and the path test spoils this entry's path through agents[1].
AgentInfo missing_claude() {
  return {"claude",    "missing", std::nullopt, std::nullopt, "unknown", "Claude Code was not found.",
          std::nullopt};
}

// A paired receiver running a task that waits for an approval.
ReceiverStateView busy_view() {
  // Fills every optional member so the full-text test sees each one written with a value. The path
  // test relies on agents[1], workspaces[0], last_agent_session and projects[1] existing here.
  ReceiverStateView v;
  v.config = default_config();
  v.config.name = "Ana's desk";
  v.config.workspaces = {{"ws-1", "Shop", "/home/ana/shop"}};
  v.config.codex_path = "/usr/local/bin/codex";
  v.config.auto_approve_agents = {"codex"};
  v.config.paused = false;
  v.agents = {{"codex", "detected", "/usr/local/bin/codex", "0.46.0", "signed_in", std::nullopt, "PATH"},
              missing_claude()};
  v.has_credential = true;
  v.autostart = true;
  v.connection = "Ready to receive tasks";
  v.pairing = PairingView{"A1B2C3D4E5", "2030-01-02T03:04:05Z", true};
  // Fields are positional in written order: id, title, agent, workspace, status, output,
  // saveAgentHistory, autoApprove, autoApprovedActions, approval. The output holds a line break,
  // quotes, a tab and a non-ASCII letter, which must be escaped as \n, \" and \t while the letter
  // stays raw. The counter is the largest uint32 and must appear as 4294967295.
  v.active = TaskView{"task-9",
                      "Tidewell · Fix the login page",
                      "codex",
                      "Shop",
                      "needs_approval",
                      "line 1\n\"quoted\"\t\u00E9",
                      false,
                      true,
                      std::numeric_limits<std::uint32_t>::max(),
                      ApprovalRequest{"approval-3", "Run npm test", "npm test --silent"}};
  v.last_result = "Task completed";
  // The title is left empty so lastAgentSession.title is written as null.
  v.last_agent_session =
      SavedAgentSession{"task-8", std::nullopt, "sess-1", "/opt/claude/claude", "/home/ana/shop"};
  v.error = "Cannot reach Tidewell. Waiting for a connection.";
  v.update = {"available", "0.1.10", "0.2.0", "Version 0.2.0 is ready to install."};
  // The second project has no workspace id, so its workspaceId must be written as null; pending
  // and error follow the list.
  v.project_catalog = {{{"p-1", "Shop", "/home/ana/shop", "configured", "ws-1"},
                        {"p-2", "Notes", "/home/ana/notes", "folder", std::nullopt}},
                       true,
                       "Cannot share projects."};
  return v;
}

// On failure this records a non-fatal test failure with the error and returns an empty string. The
// caller's comparison then fails too, and an error result is never dereferenced.
std::string written(ReceiverStateView view) {
  auto text = write_receiver_state_view(std::move(view));
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

// Each absent optional value (pairing, active, lastResult, error and the paths) is written as null
// rather than left out, and each empty list as []. Flags not set by unpaired_view come out false.
TEST(ReceiverStateViewForm, BeforePairingWritesNullsForWhatIsMissing) {
  EXPECT_EQ(
      written(unpaired_view()),
      R"({"config":{"apiRoot":"https://service.tidewell-cloud.example","name":"My computer","workspaces":[],)"
      R"("codexPath":null,"codexModel":null,"claudePath":null,"antigravityPath":null,"autoApproveAgents":[],)"
      R"("automaticUpdates":true,"allowRemoteProjectSearch":false,"projectSearchRoots":[],)"
      R"("includeRecentProjectWorkspaces":false,"paused":true},)"
      R"("agents":[],"scanningAgents":true,"scanningProjects":false,"loadingConnection":false,)"
      R"("hasCredential":false,"connection":"Not paired","pairing":null,"active":null,"lastResult":null,)"
      R"("lastAgentSession":null,"error":null,"canOpenClaudeSession":false,"autostart":false,)"
      R"("update":{"phase":"idle","currentVersion":"0.1.10","availableVersion":null,)"
      R"("message":"Updates are checked automatically when enabled."},)"
      R"("projectCatalog":{"projects":[],"pending":false,"error":null}})");
}

// canOpenClaudeSession is written false here though a saved session exists, so the writer does not
// derive it from lastAgentSession.
TEST(ReceiverStateViewForm, RunningTaskWithPendingApproval) {
  EXPECT_EQ(
      written(busy_view()),
      R"({"config":{"apiRoot":"https://service.tidewell-cloud.example","name":"Ana's desk",)"
      R"("workspaces":[{"id":"ws-1","label":"Shop","path":"/home/ana/shop"}],)"
      R"("codexPath":"/usr/local/bin/codex","codexModel":null,"claudePath":null,"antigravityPath":null,)"
      R"("autoApproveAgents":["codex"],"automaticUpdates":true,"allowRemoteProjectSearch":false,)"
      R"("projectSearchRoots":[],"includeRecentProjectWorkspaces":false,"paused":false},)"
      R"("agents":[{"agent":"codex","status":"detected","path":"/usr/local/bin/codex","version":"0.46.0",)"
      R"("authStatus":"signed_in","message":null,"source":"PATH"},)"
      R"({"agent":"claude","status":"missing","path":null,"version":null,"authStatus":"unknown",)"
      R"("message":"Claude Code was not found.","source":null}],)"
      R"("scanningAgents":false,"scanningProjects":false,"loadingConnection":false,"hasCredential":true,)"
      R"("connection":"Ready to receive tasks",)"
      R"("pairing":{"code":"A1B2C3D4E5","expiresAt":"2030-01-02T03:04:05Z","paired":true},)"
      R"("active":{"id":"task-9","title":"Tidewell · Fix the login page","agent":"codex","workspace":"Shop",)"
      R"("status":"needs_approval","output":"line 1\n\"quoted\"\té","saveAgentHistory":false,)"
      R"("autoApprove":true,"autoApprovedActions":4294967295,)"
      R"("approval":{"id":"approval-3","title":"Run npm test","details":"npm test --silent"}},)"
      R"("lastResult":"Task completed",)"
      R"("lastAgentSession":{"taskId":"task-8","title":null,"sessionId":"sess-1",)"
      R"("executable":"/opt/claude/claude","workspace":"/home/ana/shop"},)"
      R"("error":"Cannot reach Tidewell. Waiting for a connection.","canOpenClaudeSession":false,)"
      R"("autostart":true,)"
      R"("update":{"phase":"available","currentVersion":"0.1.10","availableVersion":"0.2.0",)"
      R"("message":"Version 0.2.0 is ready to install."},)"
      R"("projectCatalog":{"projects":[)"
      R"({"id":"p-1","name":"Shop","path":"/home/ana/shop","source":"configured","workspaceId":"ws-1"},)"
      R"({"id":"p-2","name":"Notes","path":"/home/ana/notes","source":"folder","workspaceId":null}],)"
      R"("pending":true,"error":"Cannot share projects."}})");
}

// Covers a task with no approval (approval null), a zero action count and an expiry with a
// non-zero offset, which must be written exactly as given and not converted to UTC. Only the
// changed slices are searched for, so the rest of the unpaired text need not be repeated.
TEST(ReceiverStateViewForm, FreshTaskAndEmptyCatalog) {
  ReceiverStateView v = unpaired_view();
  v.pairing = PairingView{"Z9Y8X7", "2030-01-02T03:04:05+01:00", false};
  // running_status() must write as "running", as the search below expects.
  v.active = TaskView{"t-1", "Deploy", "claude", "Tools", running_status(), "", true, false, 0, std::nullopt};
  v.project_catalog.error = "Cannot share projects.";
  std::string text = written(std::move(v));
  EXPECT_NE(text.find(R"("pairing":{"code":"Z9Y8X7","expiresAt":"2030-01-02T03:04:05+01:00","paired":false},)"
                      R"("active":{"id":"t-1","title":"Deploy","agent":"claude","workspace":"Tools",)"
                      R"("status":"running","output":"","saveAgentHistory":true,"autoApprove":false,)"
                      R"("autoApprovedActions":0,"approval":null},"lastResult":null,)"),
            std::string::npos)
      << text;
  // The catalog stays the last member, and setting only an error keeps projects empty and pending
  // false.
  EXPECT_TRUE(
      text.ends_with(R"("projectCatalog":{"projects":[],"pending":false,"error":"Cannot share projects."}})"))
      << text;
}

// A path that isn't valid UTF-8, as the expected error states, anywhere in the view (agent list,
// settings, a workspace, the saved session or the catalog) makes the writer return that one error
// instead of any text.
TEST(ReceiverStateViewForm, PathWithoutUnicodeFormFailsTheWholeView) {
  const std::filesystem::path bad = "/home/ana/caf\xE9";
  const std::pair<const char*, std::function<void(ReceiverStateView&)>> cases[] = {
      {"agent path", [&](ReceiverStateView& v) { v.agents[1].path = bad; }},
      {"settings", [&](ReceiverStateView& v) { v.config.claude_path = bad; }},
      {"task folder", [&](ReceiverStateView& v) { v.config.workspaces[0].path = bad; }},
      {"saved session", [&](ReceiverStateView& v) { v.last_agent_session->workspace = bad; }},
      {"catalog project", [&](ReceiverStateView& v) { v.project_catalog.projects[1].path = bad; }},
  };
  // Each case starts from a fresh busy_view, so only one path is bad at a time; the ASSERT ends
  // the test at the first case that wrongly succeeds.
  for (const auto& [where, spoil] : cases) {
    ReceiverStateView v = busy_view();
    spoil(v);
    auto text = write_receiver_state_view(std::move(v));
    ASSERT_FALSE(text.ok()) << where;
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters") << where;
  }
}

}  // namespace
}  // namespace tidewell::model
