// Saving the settings and scanning the agents through the dispatcher: what
// is stored, what is refused and when, and the detection both run.

#include "app/settings_commands.h"

#include <stdlib.h>

#include "command_bodies_fixture.h"
#include "support/fake_agent/fake_agent_files.h"
#include "support/test_agents/test_agents.h"
#include "updates/update_status.h"

namespace tidewell::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::JsonValue;

class SettingsCommands : public CommandBodiesFixture {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "shop");
    fs::create_directories(temp / "lab");
    // An empty file at temp/codex gives the first test an existing path to save as the Codex
    // executable and then find among the searched paths.
    testing::write_whole_file(temp / "codex", "");
    stored = model::default_persisted();
    stored.config.api_root = "https://h.test";
    stored.config.name = "Desk";
    stored.config.workspaces = {{"shop", "Shop", temp / "shop"}, {"lab", "Lab", temp / "lab"}};
    // Stored as paused: the first test sends paused as false and still expects true on disk, which
    // shows the command never takes paused from the page.
    stored.config.paused = true;
  }

  void paired() {
    // Marks the receiver paired. While it is paired, a save that names a different host is refused
    // with kDisconnectBeforeNewRoot.
    stored.pairing = model::Pairing{"pairing-1", "A1B2C3D4E5", "2030-01-02T00:00:00Z", "cred-1", "dev-1"};
  }

  // A kept search report, prepared under the stored settings.
  void with_search_report() {
    // The report records the host and the credential and device ids, plus the config it was
    // prepared under. A save that changes the config drops it, and a save that leaves it as it was
    // keeps it.
    stored.pending_project_search_report = model::PendingSearchReport{
        "search-1", {stored.config.api_root, "cred-1", "dev-1"}, stored.config, {}};
  }

  // The settings as the page sends them: the stored ones changed by `edit`.
  JsonValue settings(const std::function<void(model::Config&)>& edit = {}) {
    // Because it starts from the stored config, a call with no edit sends settings identical to
    // the stored ones.
    model::Config config = stored.config;
    if (edit) edit(config);
    std::string text;
    EXPECT_TRUE(model::write_config(config, text));
    // The written text is parsed back and placed under the key "config". That gives the argument
    // object the command receives.
    return {{"config", JsonValue::parse(text)}};
  }

  model::Persisted on_disk() {
    // Reads the state file rather than memory, so the check covers what was really written. A
    // failed load records a failure and returns a default Persisted, so the later comparisons fail
    // instead of crashing.
    auto loaded = storage::load_persisted(state_file());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : model::Persisted{};
  }

  model::Persisted stored;
};

// The page sends padded values and paused false. The stored result is trimmed, paused stays true,
// the earlier error is cleared, a heartbeat is forced, and one detection runs with the new Codex
// path.
TEST_F(SettingsCommands, StoreTheCleanedSettingsKeepPausedAndDetectWithTheNewExecutables) {
  build(stored);
  // An error set beforehand, so the test can see that a successful save clears it.
  with_state([](worker::ReceiverState& s) { s.view.error = "An earlier failure."; });
  EXPECT_EQ(call("save_settings", settings([&](model::Config& c) {
                   c.name = " My box ";
                   c.api_root = " https://h.test/x/ ";
                   c.codex_model = " gpt-5 ";
                   c.codex_path = temp / "codex";
                   c.paused = false;
                 })),
            "null");

  model::Config expected = stored.config;
  expected.name = "My box";
  expected.api_root = "https://h.test/x";
  // The model keeps its spaces. Only the name and the host are trimmed.
  expected.codex_model = " gpt-5 ";
  expected.codex_path = temp / "codex";
  expected.paused = true;
  EXPECT_EQ(on_disk().config, expected);
  with_state([&](worker::ReceiverState& s) {
    EXPECT_EQ(s.persisted.config, expected);
    EXPECT_EQ(s.view.error, std::nullopt);
    EXPECT_FALSE(s.view.scanning_agents);
    EXPECT_TRUE(s.force_heartbeat);
    ASSERT_EQ(s.view.agents.size(), 3u);
    EXPECT_EQ(s.view.agents[0].status, "not_installed");
  });
  // Three searches, one per listed agent. One of them received temp/codex, so detection used the
  // executable just saved rather than the old setting.
  EXPECT_EQ(searches(), 3u);
  EXPECT_TRUE(std::find(searched.begin(), searched.end(), std::optional<fs::path>(temp / "codex")) !=
              searched.end());
}

// The cases below break one rule each, and one save fails to write. None of them changes the file,
// the persisted state, the shown error or the heartbeat flag, and none starts a detection.
TEST_F(SettingsCommands, ARefusedOrFailedSaveChangesNothingAndDetectsNothing) {
  paired();
  with_search_report();
  // Together with the kept search report, this gives the receiver queued project state tied to the
  // "shop" folder. The two folder cases below run into it.
  stored.project_catalog_sync = model::CatalogSync{"op-1",
                                                   1,
                                                   {{"p-1", "Shop", temp / "shop", "configured", "shop"}},
                                                   {"https://h.test", "cred-1", "dev-1"}};
  build(stored);
  with_state([](worker::ReceiverState& s) { s.view.error = "An earlier failure."; });
  // The exact bytes of the state file, compared at the end to show that no refused or failed save
  // rewrote it.
  const std::string before = testing::read_whole_file(state_file());
  struct Case {
    const char* what;
    JsonValue arguments;
    std::string answer;
  };
  // Each case changes one value from the stored settings, so its answer names the check that
  // rejected it. The host case depends on paired() above.
  const Case cases[] = {
      {"new host while paired", settings([](model::Config& c) { c.api_root = "https://other.test"; }),
       refused(kDisconnectBeforeNewRoot)},
      {"queued folder removed", settings([](model::Config& c) { c.workspaces.erase(c.workspaces.begin()); }),
       refused("Clear the queued project suggestions before removing or changing a task folder referenced by "
               "that "
               "selection.")},
      {"queued folder moved", settings([&](model::Config& c) { c.workspaces[0].path = temp / "lab"; }),
       refused("Clear the queued project suggestions before removing or changing a task folder referenced by "
               "that "
               "selection.")},
      {"not a URL", settings([](model::Config& c) { c.api_root = "h test"; }),
       refused("Enter a valid backend HTTPS URL.")},
      {"blank name", settings([](model::Config& c) { c.name = "   "; }),
       refused("Name this computer using 1–80 characters.")},
  };
  // The case name is added to any failure message, so a mismatch says which case it was.
  for (const Case& c : cases) EXPECT_EQ(call("save_settings", c.arguments), c.answer) << c.what;

  // fail_saves makes the fixture's writer fail. The valid rename must then answer the write
  // sentence and leave memory as it was.
  fail_saves = true;
  EXPECT_EQ(call("save_settings", settings([](model::Config& c) { c.name = "Other"; })),
            refused("Cannot write receiver settings."));

  EXPECT_EQ(testing::read_whole_file(state_file()), before);
  EXPECT_EQ(searches(), 0u);
  with_state([&](worker::ReceiverState& s) {
    // Memory still equals stored, so neither the refused edits nor the failed write reached it.
    EXPECT_EQ(s.persisted, stored);
    EXPECT_EQ(s.view.error, "An earlier failure.");
    EXPECT_FALSE(s.force_heartbeat);
    EXPECT_FALSE(s.view.scanning_agents);
  });

  // The same server written otherwise, and a queued folder relabelled, pass.
  fail_saves = false;
  EXPECT_EQ(call("save_settings", settings([](model::Config& c) {
                   c.api_root = " https://H.test/ ";
                   c.workspaces[0].label = "Workshop";
                 })),
            "null");
}

// Settings equal to the stored ones apart from paused keep the kept report. A real change drops
// it, both on disk and in memory.
TEST_F(SettingsCommands, AChangeDropsAKeptSearchReportAndIdenticalSettingsKeepIt) {
  with_search_report();
  build(stored);
  // Identical but for `paused`, which the command never takes.
  EXPECT_EQ(call("save_settings", settings([](model::Config& c) { c.paused = false; })), "null");
  EXPECT_TRUE(on_disk().pending_project_search_report);
  // Detection still runs after a save that changes nothing.
  EXPECT_EQ(searches(), 3u);

  EXPECT_EQ(call("save_settings", settings([](model::Config& c) { c.name = "Desk 2"; })), "null");
  EXPECT_FALSE(on_disk().pending_project_search_report);
  with_state([](worker::ReceiverState& s) { EXPECT_FALSE(s.persisted.pending_project_search_report); });
}

// Each busy reason refuses both commands. When several reasons hold at once, the answer follows
// this order: an update, then a project scan, then a task or request (shown task, busy flag, kept
// receipt, or an unanswered claim).
TEST_F(SettingsCommands, BothCommandsRefuseWhileBusyFirstReasonFirst) {
  build(stored);
  struct Case {
    const char* what;
    std::function<void(worker::ReceiverState&)> make_busy;
    std::string_view answer;
  };
  const Case cases[] = {
      {"update and project scan",
       [](worker::ReceiverState& s) {
         s.update_installing = true;
         s.view.scanning_projects = true;
         s.view.active = model::TaskView{};
       },
       updates::kInstallingRefusal},
      {"project scan and task",
       [](worker::ReceiverState& s) {
         s.view.scanning_projects = true;
         s.busy = true;
       },
       kProjectScanRunning},
      {"task shown", [](worker::ReceiverState& s) { s.view.active = model::TaskView{}; },
       kTaskOrRequestRunning},
      {"request under way", [](worker::ReceiverState& s) { s.busy = true; }, kTaskOrRequestRunning},
      {"receipt kept",
       [](worker::ReceiverState& s) {
         s.persisted.receipt = model::Receipt{"task-1", "claim-1"};
       },
       kTaskOrRequestRunning},
      {"claim unanswered", [](worker::ReceiverState& s) { s.persisted.pending_claim = "claim-2"; },
       kTaskOrRequestRunning},
  };
  for (const Case& c : cases) {
    // The idle state is copied before each case and restored after it, so busy flags from one case
    // do not leak into the next.
    const worker::ReceiverState idle = with_state([](worker::ReceiverState& s) { return s; });
    with_state(c.make_busy);
    EXPECT_EQ(call("scan_agents"), refused(c.answer)) << c.what;
    EXPECT_EQ(call("save_settings", settings()), refused(c.answer)) << c.what;
    with_state([&](worker::ReceiverState& s) {
      // A refused command must not have marked a detection as under way.
      EXPECT_FALSE(s.view.scanning_agents) << c.what;
      s = idle;
    });
  }
  // No case ever reached the agent search.
  EXPECT_EQ(searches(), 0u);
}

// For each command in turn, the detection is held open. Meanwhile both commands answer
// kDetectionRunning and the first call has not returned. After release it answers null, lists
// three agents and sets force_heartbeat.
TEST_F(SettingsCommands, ADetectionRefusesTheOtherCommandUntilItEndsThenAHeartbeatIsDue) {
  build(stored);
  for (std::string_view first : {"scan_agents", "save_settings"}) {
    // hold_search makes the fixture's search block until release_search, which keeps the detection
    // running.
    hold_search();
    auto running = start(first, first == "save_settings" ? settings() : JsonValue::object());
    // Waiting for the first search shows the detection has begun, so the calls below meet a
    // running detection instead of racing its start.
    ASSERT_TRUE(testing::eventually([&] { return searches() > 0; })) << first;
    EXPECT_EQ(call("scan_agents"), refused(kDetectionRunning)) << first;
    EXPECT_EQ(call("save_settings", settings()), refused(kDetectionRunning)) << first;
    // The first call has not returned yet, because the command answers only after its detection
    // ends.
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << first;
    // Cleared here, so the check after release shows that the detection's end set it again.
    with_state([](worker::ReceiverState& s) { s.force_heartbeat = false; });

    release_search();
    EXPECT_EQ(shown(std::move(running)), "null") << first;
    with_state([&](worker::ReceiverState& s) {
      EXPECT_FALSE(s.view.scanning_agents) << first;
      EXPECT_TRUE(s.force_heartbeat) << first;
      EXPECT_EQ(s.view.agents.size(), 3u) << first;
    });
    // searched is cleared under search_mutex, so the second round's wait counts only its own
    // searches.
    std::lock_guard lock(search_mutex);
    searched.clear();
  }
}

// The pinned Codex as npm installs it, found on PATH by a real detection.
TEST_F(SettingsCommands, ScanAgentsListsThePinnedCodexWithItsVersion) {
  // Skipped, with the reason given, when the pinned Codex test install is not available.
  if (std::string missing = testing::codex_missing_reason(); !missing.empty()) GTEST_SKIP() << missing;
  const fs::path prefix = testing::find_test_agents().prefix;
  testing::TempFolder own;
  // Private homes, a PATH holding only the test prefix's bin, and no API key variables. This keeps
  // the machine's own setup from changing what is found or its sign-in status.
  testing::use_own_homes(own.path());
  ::setenv("PATH", (prefix / "bin").c_str(), 1);
  for (const char* name : {"OPENAI_API_KEY", "CODEX_API_KEY"}) ::unsetenv(name);
  build(stored);
  // Swaps the fixture's fake search for the real candidate search, so this test runs a genuine
  // detection.
  context().detection.search = discovery::find_agent_candidates;

  EXPECT_EQ(call("scan_agents"), "null");
  with_state([&](worker::ReceiverState& s) {
    ASSERT_EQ(s.view.agents.size(), 3u);
    EXPECT_EQ(s.view.agents[0],
              (model::AgentInfo{"codex", "detected", testing::codex_binary().native(), "0.171.0",
                                "sign_in_required", std::nullopt, "npm native package"}));
    EXPECT_FALSE(s.view.scanning_agents);
  });
}

}  // namespace
}  // namespace tidewell::app
