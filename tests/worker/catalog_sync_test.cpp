/*
 * Tests sync_project_catalog, which uploads a queued project-catalog selection to the service and,
 * only on an exact acknowledgement, makes it the stored catalog. Each test starts from a paired
 * state with one operation for shop and api at sequence 7, runs one synchronous step, and then
 * checks both the in-memory ReceiverState and the state file on disk. The cases cover exact and
 * inexact acknowledgements, error replies, an upload of another pairing, conditions that hold
 * sending back, a selection replaced while the request is in flight, and a failed save. A second
 * fixture checks when the worker loop retries.
 */
#include "worker/catalog_sync.h"

#include <gtest/gtest.h>

#include "worker/project_commands.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Request;

constexpr const char* kCatalogPath = "/receiver/v1/project-catalog";
constexpr const char* kOperation = "2b1c9d4e-5f60-4a71-8b92-a3b4c5d6e7f8";

class CatalogSyncTest : public WorkerFixture {
 protected:
  // shop is a configured task folder with a workspace id and api is a plain folder without one, so
  // the upload carries both a string and a null workspaceId.
  model::CatalogProject shop() { return {"1d4c5b6a-0000-5000-8000-000000000001", "shop", temp / "shop", "configured", "shop"}; }
  model::CatalogProject api() { return {"1d4c5b6a-0000-5000-8000-000000000002", "api", "/src/api", "folder", std::nullopt}; }

  // A paired state with an upload of shop and api queued for its pairing.
  model::Persisted queued_state() {
    model::Persisted s = paired_state();
    s.project_catalog_sequence = 7;
    // The scope is taken from the paired state itself, so the queued upload belongs to the current
    // pairing.
    s.project_catalog_sync = model::CatalogSync{kOperation, 7, {shop(), api()}, *model::current_catalog_scope(s)};
    return s;
  }

  // Echoes the operation and sequence 7; the revision and project list vary so that a test can
  // make the acknowledgement exact or not.
  std::string ack(std::uint64_t revision, const std::string& projects) {
    return std::string(R"({"operationId":")") + kOperation + R"(","sequence":7,"catalogRevision":)" +
           std::to_string(revision) + R"(,"projects":)" + projects + "}";
  }
  // Writes the list with model::put_catalog_projects, giving the acknowledged projects the model's
  // own JSON form.
  std::string projects_json(const std::vector<model::CatalogProject>& projects) {
    std::string out;
    model::JsonWriter w(out);
    model::put_catalog_projects(w, projects);
    return out;
  }

  // One synchronous upload attempt, using the client and identity for the current state.
  void step() {
    auto [client, identity] = client_and_identity();
    sync_project_catalog(*shared, client, identity);
  }
  std::size_t sent() { return service.requests_to("POST", kCatalogPath).size(); }

  void SetUp() override {
    build(queued_state());
    // force_heartbeat would hold the upload back, as NothingIsSentWhileSomethingElseComesFirst
    // shows.
    with_state([](ReceiverState& s) { s.force_heartbeat = false; });
  }
};

TEST_F(CatalogSyncTest, AnExactAcknowledgementMakesTheUploadTheStoredCatalog) {
  // A stale error, so the test can show that success clears it.
  with_state([](ReceiverState& s) { s.view.project_catalog.error = "earlier"; });
  service.queue("POST", kCatalogPath, Reply::json(200, ack(3, projects_json({shop(), api()}))));
  step();
  auto requests = service.requests_to("POST", kCatalogPath);
  ASSERT_EQ(requests.size(), 1u);
  // The body's keys run operationId, projects, sequence, and api's missing workspace id is written
  // as null.
  EXPECT_EQ(requests[0].body,
            std::string(R"({"operationId":")") + kOperation + R"(","projects":[)" +
                R"({"id":"1d4c5b6a-0000-5000-8000-000000000001","name":"shop","path":")" + (temp / "shop").native() +
                R"(","source":"configured","workspaceId":"shop"},)"
                R"({"id":"1d4c5b6a-0000-5000-8000-000000000002","name":"api","path":"/src/api","source":"folder","workspaceId":null}],)"
                R"("sequence":7})");
  auto stored = on_disk();
  // On success the queued operation is gone, its projects become the stored catalog, and the
  // catalog scope is set to the current pairing.
  EXPECT_FALSE(stored.project_catalog_sync);
  EXPECT_EQ(stored.project_catalog, (std::vector<model::CatalogProject>{shop(), api()}));
  EXPECT_EQ(stored.project_catalog_scope, model::current_catalog_scope(stored));
  with_state([&](ReceiverState& s) {
    EXPECT_EQ(s.persisted, stored);
    // The view shows the catalog with nothing pending and no error, and the worker is no longer
    // busy.
    EXPECT_EQ(s.view.project_catalog, (model::CatalogView{{shop(), api()}, false, std::nullopt}));
    EXPECT_FALSE(s.busy);
  });
}

TEST_F(CatalogSyncTest, AnythingButAnExactAcknowledgementLeavesItQueuedWithItsText) {
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  // Revision 0, another order and a missing project are all inexact; 503 keeps the upload queued,
  // while 400 and 409 ask for review. In every case the operation stays queued in memory and on
  // disk, and the general view error stays empty.
  const Case cases[] = {
      {"revision 0", Reply::json(200, ack(0, projects_json({shop(), api()}))), kCatalogStillQueued},
      {"another order", Reply::json(200, ack(3, projects_json({api(), shop()}))), kCatalogStillQueued},
      {"one missing", Reply::json(200, ack(3, projects_json({shop()}))), kCatalogStillQueued},
      {"unavailable", Reply::json(503, R"({"error":{"message":"Try later"}})"), kCatalogStillQueued},
      {"bad request", Reply::json(400, R"({"error":{"message":"No"}})"), kCatalogNeedsReview},
      {"conflict", Reply::json(409, R"({"error":{"message":"No"}})"), kCatalogNeedsReview},
  };
  for (const auto& c : cases) {
    service.queue("POST", kCatalogPath, c.reply);
    step();
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.view.project_catalog.error, c.error) << c.name;
      EXPECT_TRUE(s.view.project_catalog.pending) << c.name;
      EXPECT_TRUE(s.persisted.project_catalog_sync) << c.name;
      EXPECT_TRUE(s.persisted.project_catalog.empty()) << c.name;
      EXPECT_EQ(s.view.error, std::nullopt) << c.name;
      EXPECT_FALSE(s.busy) << c.name;
    });
    EXPECT_TRUE(on_disk().project_catalog_sync) << c.name;
  }
}

TEST_F(CatalogSyncTest, AnUploadOfAnotherPairingIsDroppedUnsent) {
  with_state([&](ReceiverState& s) {
    model::Persisted changed = s.persisted;
    // A different device id in the saved scope makes the queued upload belong to another pairing.
    changed.project_catalog_sync->scope.device_id = "dev-0";
    ASSERT_TRUE(persist_state(*shared, changed));
  });
  step();
  // Such an upload is never sent, and it is removed from disk and from the view's pending flag.
  EXPECT_EQ(sent(), 0u);
  EXPECT_FALSE(on_disk().project_catalog_sync);
  EXPECT_FALSE(with_state([](ReceiverState& s) { return s.view.project_catalog.pending; }));
}

TEST_F(CatalogSyncTest, NothingIsSentWhileSomethingElseComesFirst) {
  // Each blocker alone must stop the upload: a forced heartbeat, a pending claim, a receipt, a
  // pending report, an active task, the busy flag, an installing update, or a project or agent
  // scan.
  std::vector<std::function<void(ReceiverState&)>> blockers = {
      [](ReceiverState& s) { s.force_heartbeat = true; },
      [](ReceiverState& s) { s.persisted.pending_claim = "claim-1"; },
      [](ReceiverState& s) { s.persisted.receipt = model::Receipt{"t1", "c1"}; },
      [](ReceiverState& s) { s.persisted.pending_report = model::Report{"c1", "completed", "", std::nullopt}; },
      [](ReceiverState& s) { s.view.active = model::TaskView{}; },
      [](ReceiverState& s) { s.busy = true; },
      [](ReceiverState& s) { s.update_installing = true; },
      [](ReceiverState& s) { s.view.scanning_projects = true; },
      [](ReceiverState& s) { s.view.scanning_agents = true; },
  };
  for (const auto& block : blockers) {
    with_state([&](ReceiverState& s) {
      // The state is rebuilt from the queued state before each blocker, so only that one condition
      // holds.
      s = make_receiver_state(queued_state());
      s.credential_token = "token-1";
      s.view.scanning_agents = false;
      s.force_heartbeat = false;
      block(s);
    });
    step();
  }
  EXPECT_EQ(sent(), 0u);
}

TEST_F(CatalogSyncTest, AShareMadeDuringTheRequestOutlivesItsLateAcknowledgement) {
  // A second selection at sequence 8 with an operation id of its own.
  model::CatalogSync newer{"9e8d7c6b-5a49-4382-a716-151413121110", 8, {api()}, {service.root(), "cred-1", "dev-1"}};
  // The reply handler runs while the first request is in flight, so the persisted state changes
  // between sending and receiving.
  service.queue("POST", kCatalogPath, [&](const Request&) {
    // The person's newer selection lands while the first is in flight.
    with_state([&](ReceiverState& s) {
      model::Persisted changed = s.persisted;
      changed.project_catalog_sync = newer;
      changed.project_catalog_sequence = 8;
      EXPECT_TRUE(persist_state(*shared, changed));
    });
    return Reply::json(200, ack(3, projects_json({shop(), api()})));
  });
  step();
  // The late acknowledgement of sequence 7 neither replaces the newer queued operation nor fills
  // the stored catalog.
  EXPECT_EQ(on_disk().project_catalog_sync, newer);
  with_state([&](ReceiverState& s) {
    EXPECT_EQ(s.persisted.project_catalog_sync, newer);
    EXPECT_TRUE(s.persisted.project_catalog.empty());
    EXPECT_FALSE(s.busy);
  });
}

TEST_F(CatalogSyncTest, AnAcknowledgementThatCannotBeSavedKeepsTheUpload) {
  service.queue("POST", kCatalogPath, Reply::json(200, ack(3, projects_json({shop(), api()}))));
  // With saves failing the acknowledgement cannot be written, so the upload stays queued and the
  // view shows the write error.
  fail_saves = true;
  step();
  with_state([](ReceiverState& s) {
    EXPECT_TRUE(s.persisted.project_catalog_sync);
    EXPECT_EQ(s.view.project_catalog.error, "Cannot write receiver settings.");
  });
}

// The loop: the upload goes out after the first heartbeat and, while the
// service cannot take it, again every 15 s.
class CatalogLoopTest : public WorkerFixture {};

TEST_F(CatalogLoopTest, TheLoopRetriesAQueuedUploadEveryFifteenSeconds) {
  model::Persisted s = paired_state();
  s.project_catalog_sync = model::CatalogSync{kOperation, 1, {}, *model::current_catalog_scope(s)};
  // Every upload gets 503, so the operation stays queued and is tried again.
  service.handle("POST", kCatalogPath, [](const Request&) { return Reply::json(503, "{}"); });
  start(s);
  std::vector<std::size_t> counts;
  for (int pass = 0; pass < 5; ++pass) {  // passes at 4, 8, 12, 16 and 20 s
    run_pass();
    counts.push_back(service.requests_to("POST", kCatalogPath).size());
  }
  // The first upload goes out on the pass at 4 s; the next waits for the pass at 20 s, the first
  // one at least 15 s later.
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 1, 2}));
  auto requests = service.requests();
  ASSERT_GE(requests.size(), 2u);
  // The heartbeat goes out before the catalog upload.
  EXPECT_EQ(requests[0].path, "/receiver/v1/heartbeat");
  EXPECT_EQ(requests[1].path, kCatalogPath);
  with_state([](ReceiverState& state) {
    EXPECT_EQ(state.view.project_catalog.error, kCatalogStillQueued);
    // A queued upload leaves the connection status unchanged.
    EXPECT_EQ(state.view.connection, "Ready to receive tasks");
  });
}

}  // namespace
}  // namespace tidewell::worker
