/*
 * Tests heartbeat_for, which builds the heartbeat body from the config and the usable agents, and
 * attempt_heartbeat, which sends it and sets the connection status or skips it. The fixture tests
 * build a paired state per case and then check the kind of attempt, the status text and what the
 * service received.
 */
#include "worker/heartbeat.h"

#include <gtest/gtest.h>

#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

TEST(HeartbeatBody, ListsUsableAgentsHistoryControlAndSharedFolders) {
  model::Config config = model::default_config();
  config.paused = false;
  config.allow_remote_project_search = true;
  config.workspaces = {{"a", "A", "/a"}, {"b", "B", "/b"}};
  // Codex and Claude are both listed for history control, while Antigravity alone gives none.
  api::Heartbeat body = heartbeat_for(config, {"codex", "claude"});
  EXPECT_EQ(body.agents, (std::vector<std::string>{"codex", "claude"}));
  EXPECT_EQ(body.history_control_agents, (std::vector<std::string>{"codex", "claude"}));
  EXPECT_FALSE(body.paused);
  EXPECT_TRUE(body.project_search_enabled);  // the task folders are enough
  EXPECT_EQ(body.workspaces.size(), 2u);

  config.workspaces.clear();
  body = heartbeat_for(config, {"antigravity"});
  EXPECT_TRUE(body.history_control_agents.empty());
  // Project search needs remote search allowed and either task folders or recent editor
  // workspaces.
  EXPECT_FALSE(body.project_search_enabled);
  config.include_recent_project_workspaces = true;
  EXPECT_TRUE(heartbeat_for(config, {}).project_search_enabled);
  config.allow_remote_project_search = false;
  EXPECT_FALSE(heartbeat_for(config, {}).project_search_enabled);
}

using HeartbeatTest = WorkerFixture;

TEST_F(HeartbeatTest, TheStatusSaysWhatTheReceiverCanDo) {
  struct Case {
    const char* name;
    bool paused;
    bool agent;
    const char* connection;
  };
  // A pause decides the status even when no agent is usable.
  const Case cases[] = {
      {"ready", false, true, "Ready to receive tasks"},
      {"no usable agent", false, false, "Agent setup needed"},
      {"paused without agent", true, false, "Paired · paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Persisted state = paired_state();
    state.config.paused = c.paused;
    build(state);
    // Clearing the detected agents leaves none usable.
    if (!c.agent) with_state([](ReceiverState& s) { s.view.agents.clear(); });
    auto [client, identity] = client_and_identity();
    // The heartbeat is still sent without an agent; only the status text differs.
    EXPECT_EQ(attempt_heartbeat(*shared, client, identity).kind, HeartbeatAttempt::Kind::sent);
    EXPECT_EQ(with_state([](auto& s) { return s.view.connection; }), c.connection);
  }
}

TEST_F(HeartbeatTest, SettingsChangedDuringTheSnapshotSendNothing) {
  build(paired_state());
  auto [client, identity] = client_and_identity();
  // Busy with another request: nothing is sent and nothing shown.
  with_state([](ReceiverState& s) { s.busy = true; });
  EXPECT_EQ(attempt_heartbeat(*shared, client, identity).kind, HeartbeatAttempt::Kind::skipped);
  with_state([](ReceiverState& s) { s.busy = false; });
  // The identity it was asked for is gone.
  model::ConnectionIdentity old = identity;
  old.credential_id = "cred-0";
  // An identity whose credential id differs from the stored one is also skipped.
  EXPECT_EQ(attempt_heartbeat(*shared, client, old).kind, HeartbeatAttempt::Kind::skipped);
  EXPECT_TRUE(service.requests().empty());
  // Skipped attempts leave force_heartbeat set.
  EXPECT_TRUE(with_state([](auto& s) { return s.force_heartbeat; }));
}

}  // namespace
}  // namespace tidewell::worker
