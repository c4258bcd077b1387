#include "api/endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/client_fixture.h"

namespace tidewell::api {
namespace {

using testing::Request;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::set<std::string> header_names(const Request& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(lower(name));
  return names;
}

class EndpointTest : public ClientTest {};

TEST_F(EndpointTest, EachEndpointSendsItsMethodPathHeadersAndBodyBytes) {
  const ApiClient none = client(std::nullopt, std::nullopt);
  const ApiClient bearer_only = client("tok-1", std::nullopt);
  const ApiClient paired = client("tok-1", "device-1");

  Heartbeat heartbeat;
  heartbeat.agents = {"codex", "antigravity"};
  heartbeat.history_control_agents = {"codex"};
  heartbeat.project_search_enabled = true;
  heartbeat.workspaces = {{"w1", "Web \"site\"", "/home/me/secret-folder"}, {"w2", "", "/srv"}};

  model::Report report{"claim-9", "completed", "done\n", std::nullopt};
  model::CatalogSync sync;
  sync.operation_id = "0b7e4c1a-3f2d-4e5b-8a6c-9d0e1f2a3b4c";
  sync.sequence = 7;
  sync.projects = {{"p1", "Site", "/home/me/site", "folder", std::nullopt},
                   {"p2", "Api", "/home/me/api", "configured", "w1"}};
  sync.scope = {"https://example.test", "cred", "device-1"};
  model::SearchReport search;
  search.status = "failed";
  search.warnings = {"one"};
  search.truncated = true;
  search.error = "No roots";

  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the call succeeded
    std::string method;
    std::string path;
    bool bearer;
    bool device_id;
    std::optional<std::string> body;  // nothing: no body and no Content-Type
  };
  const std::vector<Case> cases = {
      {"pairing start", [&] { return start_pairing(none, "Desk \u00e9").ok(); }, "POST",
       "/receiver/v1/pairings", false, false, "{\"name\":\"Desk \u00e9\",\"platform\":\"linux\"}"},
      {"pairing poll", [&] { return poll_pairing(bearer_only, "5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44").ok(); },
       "POST", "/receiver/v1/pairings/5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44/poll", true, false, "{}"},
      {"heartbeat", [&] { return send_heartbeat(paired, heartbeat).ok(); }, "POST", "/receiver/v1/heartbeat",
       true, true,
       R"({"agents":["codex","antigravity"],"historyControlAgents":["codex"],"paused":false,)"
       R"("projectSearchEnabled":true,"workspaces":[{"id":"w1","label":"Web \"site\""},{"id":"w2","label":""}]})"},
      {"claim", [&] { return claim_task(paired, "c1a2").ok(); }, "POST", "/receiver/v1/claim", true, true,
       R"({"claimId":"c1a2"})"},
      {"task status", [&] { return fetch_task(paired, "task_1-A").ok(); }, "GET",
       "/receiver/v1/tasks/task_1-A", true, true, std::nullopt},
      {"task report", [&] { return report_task(paired, "task_1-A", report).ok(); }, "POST",
       "/receiver/v1/tasks/task_1-A/report", true, true,
       R"({"claimToken":"claim-9","error":null,"output":"done\n","status":"completed"})"},
      {"project catalog", [&] { return upload_project_catalog(paired, sync).ok(); }, "POST",
       "/receiver/v1/project-catalog", true, true,
       R"({"operationId":"0b7e4c1a-3f2d-4e5b-8a6c-9d0e1f2a3b4c","projects":[)"
       R"({"id":"p1","name":"Site","path":"/home/me/site","source":"folder","workspaceId":null},)"
       R"({"id":"p2","name":"Api","path":"/home/me/api","source":"configured","workspaceId":"w1"}],"sequence":7})"},
      {"next search", [&] { return next_project_search(paired).ok(); }, "GET",
       "/receiver/v1/project-searches/next", true, true, std::nullopt},
      {"search report", [&] { return report_project_search(paired, "s-1", search).ok(); }, "POST",
       "/receiver/v1/project-searches/s-1/report", true, true,
       R"({"error":"No roots","projects":[],"status":"failed","truncated":true,"warnings":["one"]})"},
      {"disconnect", [&] { return disconnect_receiver(paired).ok(); }, "POST", "/receiver/v1/disconnect",
       true, true, "{}"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service.requests().size();
    EXPECT_TRUE(c.call());
    const auto log = service.requests();
    ASSERT_EQ(log.size(), before + 1);
    const Request& sent = log.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header("Authorization"),
              c.bearer ? std::optional<std::string>("Bearer tok-1") : std::nullopt);
    EXPECT_EQ(sent.header("X-Device-Id"),
              c.device_id ? std::optional<std::string>("device-1") : std::nullopt);
    std::set<std::string> expected = {"host"};
    if (c.bearer) expected.insert("authorization");
    if (c.device_id) expected.insert("x-device-id");
    if (c.body) {
      expected.insert({"content-type", "content-length"});
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
      EXPECT_EQ(sent.body, *c.body);
    } else {
      EXPECT_EQ(sent.body, "");
    }
    EXPECT_EQ(header_names(sent), expected);
  }
}

TEST_F(EndpointTest, RepliesReachTheCallerAsRecords) {
  service.queue("POST", "/receiver/v1/claim",
                testing::Reply::json(
                    200, R"({"task":["t1","Fix","claude","w1","Go",false,"running","","boom",true,"ct"]})"));
  auto claimed = claim_task(client(), "c");
  ASSERT_TRUE(claimed.ok()) << claimed.error().message;
  ASSERT_TRUE(claimed->task.has_value());
  EXPECT_EQ(*claimed->task,
            (model::Task{"t1", "Fix", "claude", "w1", "Go", false, "running", "", "boom", true, "ct"}));

  model::CatalogSync sync;
  sync.operation_id = "op";
  sync.sequence = 3;
  sync.projects = {{"p1", "Site", "/home/me/site", "folder", std::nullopt}};
  auto ack = upload_project_catalog(client(), sync);
  ASSERT_TRUE(ack.ok()) << ack.error().message;
  EXPECT_EQ(ack->operation_id, "op");
  EXPECT_EQ(ack->sequence, 3u);
  EXPECT_EQ(ack->catalog_revision, 3u);
  EXPECT_EQ(ack->projects, sync.projects);
}

TEST_F(EndpointTest, AnIdGoesOutAsOneEncodedPathSegment) {
  const std::string id = "a/../../claim?x";
  const std::string encoded = "a%2F%2E%2E%2F%2E%2E%2Fclaim%3Fx";
  const ApiClient paired = client();
  (void)fetch_task(paired, id);
  (void)report_task(paired, id, model::Report{"c", "running", "", std::nullopt});
  (void)poll_pairing(paired, id);
  (void)report_project_search(paired, id, model::SearchReport{"completed", {}, {}, false, std::nullopt});
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/receiver/v1/tasks/" + encoded);
  EXPECT_EQ(log[1].path, "/receiver/v1/tasks/" + encoded + "/report");
  EXPECT_EQ(log[2].path, "/receiver/v1/pairings/" + encoded + "/poll");
  EXPECT_EQ(log[3].path, "/receiver/v1/project-searches/" + encoded + "/report");
  // The service saw the task id whole: its default task reply carries the decoded id.
  auto task = fetch_task(paired, id);
  ASSERT_TRUE(task.ok());
  EXPECT_EQ(task->id, id);
}

// An id that is empty or names a folder ("." or "..") would make the
// service's path name another resource once decoded: nothing is sent.
TEST_F(EndpointTest, AnIdThatIsEmptyOrADotSegmentSendsNothing) {
  const ApiClient paired = client();
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE("id \"" + id + "\"");
    const ApiError unsent{std::string(kCannotReach), 0};
    EXPECT_EQ(fetch_task(paired, id).error(), unsent);
    EXPECT_EQ(report_task(paired, id, model::Report{"c", "running", "", std::nullopt}).error(), unsent);
    EXPECT_EQ(poll_pairing(paired, id).error(), unsent);
    EXPECT_EQ(report_project_search(paired, id, model::SearchReport{"completed", {}, {}, false, std::nullopt})
                  .error(),
              unsent);
  }
  EXPECT_TRUE(service.requests().empty());
  // Dots inside an id are ordinary characters.
  EXPECT_TRUE(fetch_task(paired, "...").ok());
  EXPECT_TRUE(fetch_task(paired, "a.b").ok());
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(EndpointTest, AHeaderValueThatCannotBeSentSendsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> device_id;
  };
  const std::vector<Case> cases = {
      {"line break in the device id", "tok-1", std::string("device\r\nX-Evil: 1")},
      {"line feed in the device id", "tok-1", std::string("device\n")},
      {"NUL in the token", std::string("tok\0en", 6), "device-1"},
      {"byte above ASCII in the token", "tok\xC3\xA9", "device-1"},
      {"DEL in the device id", "tok-1", "dev\x7F"},
      {"a space in the device id", "tok-1", "dev "},
      {"a tab in the token", "tok\t1", "device-1"},
      {"a tab in the device id", "tok-1", "dev\tice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto claimed = claim_task(client(c.token, c.device_id), "c");
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error(), (ApiError{std::string(kCannotReach), 0}));
  }
  EXPECT_TRUE(service.requests().empty());

  // An empty device id still goes out.
  EXPECT_TRUE(claim_task(client("tok-1", ""), "c").ok());
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("X-Device-Id"), "");
}

TEST_F(EndpointTest, ARootWithAPathKeepsItInFront) {
  EXPECT_FALSE(
      send_heartbeat(client_at(service.root() + "/base/", "t", "d"), Heartbeat{}).ok());  // 404 there
  (void)send_heartbeat(client(), Heartbeat{});
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/base/receiver/v1/heartbeat");
  EXPECT_EQ(log[1].path, "/receiver/v1/heartbeat");
  EXPECT_EQ(
      log[1].body,
      R"({"agents":[],"historyControlAgents":[],"paused":false,"projectSearchEnabled":false,"workspaces":[]})");
}

TEST(PairResponseCheck, AcceptsOnlyAWellFormedPairingStart) {
  const PairResponse good{"5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44", "A1b2C3d4E5", std::string(43, 'T'),
                          "2020-01-01T00:00:00Z"};
  struct Case {
    const char* name;
    std::function<void(PairResponse&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"as given, expiry in the past", [](PairResponse&) {}, true},
      {"32-digit id", [](PairResponse& r) { r.pairing_id = "5F0C6A0E8D4B4A579B612F3E7C1D9A44"; }, true},
      {"braced id", [](PairResponse& r) { r.pairing_id = "{5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44}"; }, true},
      {"URN id", [](PairResponse& r) { r.pairing_id = "URN:uuid:5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44"; },
       true},
      {"id with a letter outside hex", [](PairResponse& r) { r.pairing_id[0] = 'g'; }, false},
      {"id hyphen misplaced", [](PairResponse& r) { r.pairing_id = "5f0c6a0e8-d4b-4a57-9b61-2f3e7c1d9a44"; },
       false},
      {"id braces unbalanced",
       [](PairResponse& r) { r.pairing_id = "{5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44"; }, false},
      {"empty id", [](PairResponse& r) { r.pairing_id.clear(); }, false},
      {"code of 9", [](PairResponse& r) { r.code = "A1B2C3D4E"; }, false},
      {"code of 11", [](PairResponse& r) { r.code = "A1B2C3D4E5F"; }, false},
      {"code with G", [](PairResponse& r) { r.code = "A1B2C3D4EG"; }, false},
      {"code with a hyphen", [](PairResponse& r) { r.code = "A1B2C-D4E5"; }, false},
      {"token of 42", [](PairResponse& r) { r.pairing_token.pop_back(); }, false},
      {"token of 44", [](PairResponse& r) { r.pairing_token += 'x'; }, false},
      {"token with +", [](PairResponse& r) { r.pairing_token[5] = '+'; }, false},
      {"token with /", [](PairResponse& r) { r.pairing_token[5] = '/'; }, false},
      {"token with =", [](PairResponse& r) { r.pairing_token.back() = '='; }, false},
      {"token of id characters", [](PairResponse& r) { r.pairing_token = "aZ09-_" + std::string(37, 'q'); },
       true},
      {"expiry not a time", [](PairResponse& r) { r.expires_at = "tomorrow"; }, false},
      {"expiry without offset", [](PairResponse& r) { r.expires_at = "2030-01-01T00:00:00"; }, false},
      {"expiry with offset and space", [](PairResponse& r) { r.expires_at = "2030-01-01 10:00:00.5+02:00"; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairResponse reply = good;
    c.change(reply);
    auto checked = check_pair_response(reply);
    EXPECT_EQ(checked.ok(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error(), "The server returned an invalid pairing response.");
    }
  }
}

}  // namespace
}  // namespace tidewell::api
