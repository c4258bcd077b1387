/*
 * Drives handle_project_search one call at a time through step(), with the fake service answering
 * the next-search fetch and the report post from queued replies. The fixture builds two folders
 * that hold package.json and wraps the scan so each query is recorded before the standard scan
 * runs. Tests then check four things after each outcome: what was fetched, scanned and reported,
 * and what report stayed on disk or in memory. They also check that the busy and scanning flags
 * end cleared.
 */
#include "worker/project_search.h"

#include <gtest/gtest.h>

#include "model/json.h"
#include "project_discovery/project_candidate.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

namespace fs = std::filesystem;
namespace pd = project_discovery;
using testing::Reply;
using testing::Request;

// Every search in these tests uses the id s_1, so the report path is fixed to it.
constexpr const char* kNextPath = "/receiver/v1/project-searches/next";
constexpr const char* kReportPath = "/receiver/v1/project-searches/s_1/report";

// Builds the fetch reply: one "search" object whose fields the tests vary to reach each validation
// case.
std::string search_json(const std::string& id, const std::string& device, const std::string& query,
                        const std::string& status) {
  return model::JsonValue{{"search", {{"id", id}, {"deviceId", device}, {"query", query}, {"status", status}}}}.dump();
}

class ProjectSearchTest : public WorkerFixture {
 protected:
  ProjectSearchTest() {
    // The answer to "shop" lists only this folder; src/api, under the configured search root, is a
    // second candidate that query leaves out.
    testing::write_whole_file(temp / "shop/package.json", "");
    fs::create_directories(temp / "src/api");
    testing::write_whole_file(temp / "src/api/package.json", "");
    // Delegating to standard_scan keeps the results real, while queries shows whether a scan ran
    // and with exactly what text.
    scans.scan = [this](const pd::ScanRequest& request, const std::atomic<bool>& cancel) {
      queries.push_back(request.query);
      return pd::standard_scan(request, cancel);
    };
  }

  // Starts from the paired state with remote search on and temp/src as the only search root; the
  // blocker test turns these off to stop fetching.
  model::Persisted search_state() {
    model::Persisted s = paired_state();
    s.config.allow_remote_project_search = true;
    s.config.project_search_roots = {temp / "src"};
    return s;
  }

  void SetUp() override {
    build(search_state());
    // A forced heartbeat is one of the blockers under which step fetches nothing, so it is cleared
    // before each test.
    with_state([](ReceiverState& s) { s.force_heartbeat = false; });
  }

  // Returns std::nullopt when the turn ends without a problem to show, else the error text:
  // kInvalidProjectSearch for a rejected search, and a non-empty value when a report is not taken.
  std::optional<std::string> step() {
    auto [client, identity] = client_and_identity();
    return handle_project_search(*shared, scans, clock, client, identity);
  }
  std::size_t reports() { return service.requests_to("POST", kReportPath).size(); }
  std::size_t fetches() { return service.requests_to("GET", kNextPath).size(); }
  // Whatever the outcome, busy and scanning_projects must be off again after a turn.
  void flags_cleared() {
    with_state([](ReceiverState& s) {
      EXPECT_FALSE(s.busy);
      EXPECT_FALSE(s.view.scanning_projects);
    });
  }

  std::vector<std::string> queries;  // what each scan was asked for
};

TEST_F(ProjectSearchTest, ASearchIsScannedKeptOnDiskAndReported) {
  // A leftover connection error, so the test can show that a taken report clears it.
  with_state([](ReceiverState& s) { s.view.error = "Cannot reach Tidewell. Waiting for a connection."; });
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", " shop ", "queued")));
  std::optional<model::Persisted> when_reported;
  // Runs at the moment the post arrives, capturing the state file as it was while the report was
  // in flight.
  service.queue("POST", kReportPath, [&](const Request&) {
    when_reported = on_disk();
    return Reply::json(200, "{}");
  });

  EXPECT_EQ(step(), std::nullopt);
  // The surrounding spaces reach the scan unchanged.
  EXPECT_EQ(queries, std::vector<std::string>{" shop "});
  ASSERT_TRUE(when_reported && when_reported->pending_project_search_report);
  EXPECT_EQ(when_reported->pending_project_search_report->search_id, "s_1");

  auto sent = service.requests_to("POST", kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  const std::string shop = (temp / "shop").native();
  // The body's keys come out in alphabetical order, and error is null on success.
  EXPECT_EQ(sent[0].body, R"({"error":null,"projects":[{"id":")" + pd::project_id(shop) +
                              R"(","name":"shop","path":")" + shop +
                              R"(","source":"configured","workspaceId":"shop"}],"status":"completed","truncated":false,"warnings":[]})");
  // Once the service answers 200, the kept report is gone from both the file and memory.
  EXPECT_FALSE(on_disk().pending_project_search_report);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.pending_project_search_report);
    EXPECT_EQ(s.view.error, std::nullopt);
  });
  flags_cleared();
}

// A report the service could not take (503) is resent on later turns from the kept copy, even
// after a restart from the state file, until a refusal (410) drops it.
TEST_F(ProjectSearchTest, AKeptAnswerIsSentAgainUntilTakenWithoutANewSearch) {
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", "shop", "queued")));
  service.queue("POST", kReportPath, Reply::json(503, R"({"error":{"message":"Busy"}})"));
  EXPECT_TRUE(step());
  auto kept = on_disk().pending_project_search_report;
  ASSERT_TRUE(kept);

  // The next turn sends it again: no fetch, no scan.
  service.queue("POST", kReportPath, Reply::json(503, R"({"error":{"message":"Busy"}})"));
  EXPECT_TRUE(step());
  // So does a receiver started again from its state file.
  build(on_disk());
  with_state([](ReceiverState& s) { s.force_heartbeat = false; });
  service.queue("POST", kReportPath, Reply::json(410, R"({"error":{"message":"Gone"}})"));
  EXPECT_TRUE(step());
  // Three turns, but only the first fetched and scanned; the third body matches the first byte for
  // byte.
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(queries.size(), 1u);
  auto bodies = service.requests_to("POST", kReportPath);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2].body, bodies[0].body);
  EXPECT_FALSE(on_disk().pending_project_search_report);
  flags_cleared();
}

// A kept report whose settings no longer match the current config is discarded instead of resent,
// and the next turn goes back to fetching.
TEST_F(ProjectSearchTest, AKeptAnswerMadeUnderOtherSettingsIsDropped) {
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", "shop", "queued")));
  service.queue("POST", kReportPath, Reply::json(503, "{}"));
  EXPECT_TRUE(step());
  with_state([&](ReceiverState& s) {
    model::Persisted changed = s.persisted;
    changed.config.include_recent_project_workspaces = true;
    // Writes the changed config through the shared state, as a settings change would.
    ASSERT_TRUE(persist_state(*shared, changed));
  });
  EXPECT_EQ(step(), std::nullopt);  // the service has no further search
  // Two fetches but one report: the kept one was never resent.
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(reports(), 1u);
  EXPECT_FALSE(on_disk().pending_project_search_report);
}

// 4xx answers count as a refusal and drop the report; 5xx answers keep it for another try, and
// step reports an error either way.
TEST_F(ProjectSearchTest, AReportTheServiceRefusesIsDroppedAndOneItCouldNotTakeIsKept) {
  const std::pair<int, bool> cases[] = {{400, false}, {404, false}, {409, false}, {410, false},
                                        {500, true},  {503, true}};
  for (const auto& [status, kept] : cases) {
    service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", "shop", "queued")));
    service.queue("POST", kReportPath, Reply::json(status, R"({"error":{"message":"No"}})"));
    EXPECT_TRUE(step()) << status;
    EXPECT_EQ(on_disk().pending_project_search_report.has_value(), kept) << status;
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.persisted.pending_project_search_report.has_value(), kept) << status;
      // The next case starts without a kept report.
      model::Persisted changed = s.persisted;
      // Clearing the kept report lets the next iteration fetch again instead of resending.
      changed.pending_project_search_report.reset();
      ASSERT_TRUE(persist_state(*shared, changed));
      s.force_heartbeat = false;
    });
  }
  flags_cleared();
}

// Settings are changed from inside the scan; the finished result is then neither sent nor kept.
TEST_F(ProjectSearchTest, SettingsChangedDuringTheScanDropItsReport) {
  scans.scan = [this](const pd::ScanRequest& request, const std::atomic<bool>& cancel) {
    queries.push_back(request.query);
    with_state([&](ReceiverState& s) {
      model::Persisted changed = s.persisted;
      changed.config.include_recent_project_workspaces = true;
      ASSERT_TRUE(persist_state(*shared, changed));
    });
    return pd::standard_scan(request, cancel);
  };
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", "shop", "queued")));
  EXPECT_EQ(step(), std::nullopt);
  EXPECT_EQ(queries.size(), 1u);
  EXPECT_EQ(reports(), 0u);
  EXPECT_FALSE(on_disk().pending_project_search_report);
  with_state([](ReceiverState& s) { EXPECT_FALSE(s.persisted.pending_project_search_report); });
  flags_cleared();
}

// Rejected searches: an id of 129 characters, an id containing a dot, an empty id, a device other
// than dev-1, and a status other than queued. None is scanned or answered.
TEST_F(ProjectSearchTest, AnInvalidSearchIsNotAnswered) {
  const std::string invalid = kInvalidProjectSearch;
  for (const std::string& search : {search_json(std::string(129, 'a'), "dev-1", "shop", "queued"),
                                    search_json("s.1", "dev-1", "shop", "queued"),
                                    search_json("", "dev-1", "shop", "queued"),
                                    search_json("s_1", "dev-2", "shop", "queued"),
                                    search_json("s_1", "dev-1", "shop", "running")}) {
    service.queue("GET", kNextPath, Reply::json(200, search));
    EXPECT_EQ(step(), invalid) << search;
  }
  EXPECT_EQ(reports(), 0u);
  EXPECT_TRUE(queries.empty());
  EXPECT_FALSE(on_disk().pending_project_search_report);
  flags_cleared();
}

// Queries that fail the check are answered at once with status failed and no scan. A blank query
// and a tab inside are refused, and so is a query of 201 characters. The 199 characters padded to
// 201 are refused too, so the length counts the spaces.
TEST_F(ProjectSearchTest, ARefusedQueryOrScanIsAnsweredAsFailed) {
  const std::string refused = kInvalidSearchQuery;
  struct Case {
    std::string query;
    std::string error;
  };
  const Case cases[] = {
      {"   ", refused},
      {std::string(201, 'a'), refused},
      {" " + std::string(199, 'a') + " ", refused},
      {"sh\top", refused},
  };
  for (const auto& c : cases) {
    service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", c.query, "queued")));
    EXPECT_EQ(step(), std::nullopt);
    auto sent = service.requests_to("POST", kReportPath);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, R"({"error":")" + c.error +
                                    R"(","projects":[],"status":"failed","truncated":false,"warnings":[]})");
  }
  EXPECT_TRUE(queries.empty());

  // 200 characters pass.
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", std::string(200, 'a'), "queued")));
  EXPECT_EQ(step(), std::nullopt);
  EXPECT_EQ(queries.size(), 1u);

  // A scan that cannot start now answers why.
  auto held = pd::ScanPermit::try_take();
  service.queue("GET", kNextPath, Reply::json(200, search_json("s_1", "dev-1", "shop", "queued")));
  EXPECT_EQ(step(), std::nullopt);
  EXPECT_EQ(service.requests_to("POST", kReportPath).back().body,
            R"({"error":"A previous folder scan is still finishing. Try again shortly.","projects":[],)"
            R"("status":"failed","truncated":false,"warnings":[]})");
  flags_cleared();
}

TEST_F(ProjectSearchTest, NothingIsFetchedWhileSearchingIsOffOrSomethingElseRuns) {
  // Each blocker alone must keep step from fetching: search turned off, nowhere to look, a forced
  // heartbeat, a pending claim, an active task, a scan already running, or an update installing.
  std::vector<std::function<void(ReceiverState&)>> blockers = {
      [](ReceiverState& s) { s.persisted.config.allow_remote_project_search = false; },
      [](ReceiverState& s) {
        s.persisted.config.project_search_roots.clear();
        s.persisted.config.workspaces.clear();
      },
      [](ReceiverState& s) { s.force_heartbeat = true; },
      [](ReceiverState& s) { s.persisted.pending_claim = "claim-1"; },
      [](ReceiverState& s) { s.view.active = model::TaskView{}; },
      [](ReceiverState& s) { s.view.scanning_projects = true; },
      [](ReceiverState& s) { s.update_installing = true; },
  };
  for (const auto& block : blockers) {
    with_state([&](ReceiverState& s) {
      // Each case starts from a fresh ready state with a token and idle flags, so only its blocker
      // differs.
      s = make_receiver_state(search_state());
      s.credential_token = "token-1";
      s.view.scanning_agents = false;
      s.view.loading_connection = false;
      s.force_heartbeat = false;
      block(s);
    });
    EXPECT_EQ(step(), std::nullopt);
  }
  EXPECT_EQ(fetches(), 0u);
}

// In the full loop, an invalid search surfaces as an unavailable connection carrying
// kInvalidProjectSearch, and busy ends cleared.
TEST_F(ProjectSearchTest, TheLoopShowsAFailedSearchAsTheConnectionsProblem) {
  // handle answers every fetch, unlike queue, yet one pass fetches once.
  service.handle("GET", kNextPath,
                 [](const Request&) { return Reply::json(200, search_json("s.1", "dev-1", "shop", "queued")); });
  start(search_state());
  run_pass();
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.connection, "Connection unavailable");
    EXPECT_EQ(s.view.error, kInvalidProjectSearch);
    EXPECT_FALSE(s.busy);
  });
  EXPECT_EQ(fetches(), 1u);
}

}  // namespace
}  // namespace tidewell::worker
