// `receiver_state` through the dispatcher: the refreshed members, start at
// sign-in read from a real autostart entry, and what the page never sees.

#include "app/state_command.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "secret_search.h"

namespace tidewell::app {
namespace {

using worker::ReceiverState;

class StateCommandTest : public CommandFixture {
 protected:
  model::JsonValue view() {
    CommandAnswer answer = call("receiver_state");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? model::JsonValue::parse(answer.text) : model::JsonValue::object();
  }

  // Creates the autostart folder first, since the test's temp config folder may not contain it
  // yet.
  void write_entry(const std::string& text) {
    std::filesystem::create_directories(autostart_entry.parent_path());
    testing::write_whole_file(autostart_entry, text);
  }
};

TEST_F(StateCommandTest, StartAtSignInFollowsTheEntryAndAFailedQueryAnswersOnlyItsSentence) {
  build(paired_state());
  // An absent entry reads as off, an entry with Exec as on, Hidden=true as off, and a bare
  // application entry as on.
  EXPECT_EQ(view()["autostart"], false);  // no entry
  write_entry("[Desktop Entry]\nType=Application\nExec=tidewell-receiver --background\n");
  EXPECT_EQ(view()["autostart"], true);
  write_entry("[Desktop Entry]\nType=Application\nHidden=true\n");  // switched off outside the receiver
  EXPECT_EQ(view()["autostart"], false);
  write_entry("[Desktop Entry]\nType=Application\n");
  EXPECT_EQ(view()["autostart"], true);

  // An entry that cannot be read (a link to itself): the query fails.
  std::filesystem::remove(autostart_entry);
  // A link to itself cannot be opened, so the autostart query fails.
  std::filesystem::create_symlink(autostart_entry, autostart_entry);
  // Changes made behind the view, to show that the refresh before the failing query still copies
  // them into the view.
  with_state([this](ReceiverState& s) {
    s.persisted.config.name = "Saved meanwhile";
    s.persisted.last_agent_session =
        model::SavedAgentSession{"t1", std::nullopt, "s1", temp / "claude", temp.path()};
    s.credential_token = "token-2";
  });
  // The failed query answers only its own sentence, not the rest of the view.
  EXPECT_EQ(call("receiver_state"), refused("Cannot read the start-at-login setting."));
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.config.name, "Saved meanwhile");  // the refreshes stay
    EXPECT_TRUE(s.view.last_agent_session);
    EXPECT_TRUE(s.view.has_credential);
    // Still true from the last successful read before the failure.
    EXPECT_TRUE(s.view.autostart);  // keeps its last value
  });

  std::filesystem::remove(autostart_entry);
  // With the entry gone the query works again: autostart is false and the earlier refreshes still
  // show.
  const model::JsonValue next = view();
  EXPECT_EQ(next["autostart"], false);
  EXPECT_EQ(next["config"]["name"], "Saved meanwhile");
  EXPECT_EQ(next["lastAgentSession"]["taskId"], "t1");
  EXPECT_EQ(next["hasCredential"], true);
}

// The view is rebuilt from the persisted session and the token on each call, so removing either
// shows up at the next call.
TEST_F(StateCommandTest, AStoredSessionRemovedOrATokenDroppedIsShownAtTheNextCall) {
  model::Persisted stored = paired_state();
  stored.last_agent_session = model::SavedAgentSession{"t1", "Fix it", "s1", temp / "claude", temp / "shop"};
  build(stored);
  model::JsonValue first = view();
  EXPECT_EQ(first["lastAgentSession"]["sessionId"], "s1");
  EXPECT_EQ(first["hasCredential"], true);
  with_state([](ReceiverState& s) {
    s.persisted.last_agent_session.reset();
    s.credential_token.reset();
  });
  model::JsonValue second = view();
  EXPECT_TRUE(second["lastAgentSession"].is_null());
  EXPECT_EQ(second["hasCredential"], false);
}

TEST_F(StateCommandTest, OnlyTheShownApprovalAndAPlainCountReachThePage) {
  build(paired_state());
  with_state([](ReceiverState& s) {
    s.view.active = model::TaskView{
        "t1",  "Fix it", "codex", "Shop",      "needs_approval",
        "out", true,     true,    4294967295u, model::ApprovalRequest{"approval-1", "Run ls", "ls -la"}};
    // Queued approvals beyond the shown one stay out of the view. Their ids must not appear in the
    // answer.
    s.approval_queue = {{"approval-2", "Run pwd", ""}, {"approval-3", "Run cat", ""}};
    s.credential_token = "token-1";
  });
  const CommandAnswer answer = call("receiver_state");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.text.find(
                R"("active":{"id":"t1","title":"Fix it","agent":"codex","workspace":"Shop",)"
                R"("status":"needs_approval","output":"out","saveAgentHistory":true,"autoApprove":true,)"
                R"("autoApprovedActions":4294967295,)"
                R"("approval":{"id":"approval-1","title":"Run ls","details":"ls -la"}})"),
            std::string::npos)
      << answer.text;
  EXPECT_EQ(answer.text.find("approval-2"), std::string::npos);
  EXPECT_EQ(answer.text.find("token-1"), std::string::npos);
  EXPECT_NE(answer.text.find(R"("hasCredential":true)"), std::string::npos);
  // No file under the temp folder holds the token either.
  EXPECT_EQ(files_holding(temp.path(), "token-1"), std::vector<std::filesystem::path>{});
}

TEST_F(StateCommandTest, APathWithoutUnicodeFormAnswersTheWritersErrorAndChangesNothing) {
  build(paired_state());
  with_state([this](ReceiverState& s) {
    // A lone \xE9 byte in the path is not valid UTF-8, so the JSON writer fails.
    s.view.project_catalog.projects.push_back({"p1", "Cafe", temp / "caf\xE9", "folder", std::nullopt});
  });
  EXPECT_EQ(call("receiver_state"), refused("JSON error: path contains invalid UTF-8 characters"));
  // The failed answer leaves autostart false in the view.
  with_state([](ReceiverState& s) { EXPECT_FALSE(s.view.autostart); });
}

}  // namespace
}  // namespace tidewell::app
