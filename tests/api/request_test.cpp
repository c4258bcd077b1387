/*
 * Drives the API calls against a local test service set up by the ClientTest fixture. Each test
 * queues canned replies by method and path, makes a call, and checks either the record or the
 * ApiError (message and status) it returns. Status 0 stands for failures such as an unreachable
 * service, a cut-off reply or a reply over the size limit. The cases cover reply parsing, the
 * service's error body, the size limit, TLS trust, stops, time limits, and a name lookup held by
 * the test getaddrinfo. service.requests() counts what reached the service, which shows whether a
 * call was sent at all.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/api_request.h"
#include "api/client_fixture.h"
#include "api/endpoints.h"
#include "api/held_name_lookup.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::api {
namespace {

using testing::Reply;
using namespace std::chrono_literals;

constexpr const char* kClaim = "/receiver/v1/claim";

ApiError error(std::string_view message, std::uint16_t status) {
  return ApiError{std::string(message), status};
}

// For example, repeated("abcdefghij", 100) is 1,000 characters long.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

class RequestTest : public ClientTest {};

TEST_F(RequestTest, EachReplyBecomesItsRecordOrItsFailure) {
  const std::string long_message = repeated("abcdefghij", 100);
  // In UTF-8 each é is two bytes, so 1,000 of them make 2,000 bytes. The expected cut keeps 800
  // bytes, which is 400 characters (the same 400 as the plain message), and it ends on a character
  // boundary.
  const std::string accented = repeated("\u00e9", 1000);
  struct Case {
    const char* name;
    Reply reply;
    std::optional<ApiError> failure;  // nothing: the claim reads
  };
  // A 2xx reply whose JSON does not fit the claim gives kIncompleteReply. A body that is not JSON
  // at all (empty, HTML, trailing bytes, 200 levels of nesting) gives kInvalidReply, whatever the
  // status. A refusal carrying error.message as text passes that text on, even when it is empty,
  // cut to 400 characters. Any other refusal body gives kRequestRefused, and the redirect comes
  // back as a failure with status 302.
  const std::vector<Case> cases = {
      {"claim without task", Reply::json(200, R"({"task":null})"), std::nullopt},
      {"any 2xx", Reply::json(201, "{}"), std::nullopt},
      {"unfit 2xx", Reply::json(200, "null"), error(kIncompleteReply, 200)},
      {"unfit 2xx task", Reply::json(202, R"({"task":{"id":"t"}})"), error(kIncompleteReply, 202)},
      {"empty 204", Reply::json(204, ""), error(kInvalidReply, 204)},
      {"empty 200", Reply::json(200, ""), error(kInvalidReply, 200)},
      {"HTML 500", Reply::json(500, "<html>oops</html>").with_header("Content-Type", "text/html"),
       error(kInvalidReply, 500)},
      {"trailing bytes", Reply::json(200, "{} x"), error(kInvalidReply, 200)},
      {"nested too deep", Reply::json(200, repeated("[", 200) + repeated("]", 200)),
       error(kInvalidReply, 200)},
      {"service message", Reply::json(409, R"({"error":{"message":"Task already claimed."}})"),
       error("Task already claimed.", 409)},
      {"empty service message", Reply::json(400, R"({"error":{"message":""}})"), error("", 400)},
      {"error as text", Reply::json(400, R"({"error":"bad"})"), error(kRequestRefused, 400)},
      {"message at the top", Reply::json(400, R"({"message":"bad"})"), error(kRequestRefused, 400)},
      {"message a number", Reply::json(400, R"({"error":{"message":5}})"), error(kRequestRefused, 400)},
      {"array reply", Reply::json(503, "[1,2]"), error(kRequestRefused, 503)},
      {"long message", Reply::json(422, R"({"error":{"message":")" + long_message + R"("}})"),
       error(long_message.substr(0, 400), 422)},
      {"long accented message", Reply::json(400, R"({"error":{"message":")" + accented + R"("}})"),
       error(accented.substr(0, 800), 400)},
      {"redirect not followed", Reply::redirect(service.root() + "/receiver/v1/heartbeat"),
       error("Moved", 302)},
  };
  const ApiClient paired = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.queue("POST", kClaim, c.reply);
    // The count is taken per case, so the check holds however many requests the earlier cases
    // made.
    const std::size_t before = service.requests().size();
    auto claimed = claim_task(paired, "c");
    EXPECT_EQ(service.requests().size(), before + 1);  // one request, nothing followed or retried
    if (c.failure) {
      ASSERT_FALSE(claimed.ok());
      EXPECT_EQ(claimed.error(), *c.failure);
    } else {
      EXPECT_TRUE(claimed.ok()) << claimed.error().message;
    }
  }
}

TEST_F(RequestTest, ARepeatedMemberReadsItsLastValue) {
  // The reply names status twice, and the call reports the later value, "paired".
  service.queue("POST", "/receiver/v1/pairings/p/poll",
                Reply::json(200, R"({"status":"pending","deviceId":"d","status":"paired"})"));
  auto poll = poll_pairing(client(), "p");
  ASSERT_TRUE(poll.ok());
  EXPECT_EQ(poll->status, "paired");
}

// padded_json(kReplyLimit) reads, and one byte more fails, whether the length is declared or the
// body is chunked. The failure carries status 0 even when the reply's status was 500.
TEST_F(RequestTest, TheReplyLimitHoldsWithAndWithoutALengthHeader) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<ApiError> failure;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", Reply::json(200, testing::padded_json(kReplyLimit)), std::nullopt},
      {"exactly the limit, chunked", Reply::chunked(200, testing::padded_json(kReplyLimit)), std::nullopt},
      {"one byte over", Reply::json(200, testing::padded_json(kReplyLimit + 1)), error(kReplyTooLarge, 0)},
      {"one byte over, chunked", Reply::chunked(200, testing::padded_json(kReplyLimit + 1)),
       error(kReplyTooLarge, 0)},
      {"over the limit with a refusal status", Reply::json(500, testing::padded_json(kReplyLimit + 1)),
       error(kReplyTooLarge, 0)},
      {"far over, chunked", Reply::chunked(200, testing::padded_json(4 * kReplyLimit)),
       error(kReplyTooLarge, 0)},
  };
  const ApiClient paired = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.queue("POST", "/receiver/v1/heartbeat", c.reply);
    auto sent = send_heartbeat(paired, Heartbeat{});
    if (c.failure) {
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(sent.error(), *c.failure);
    } else {
      EXPECT_TRUE(sent.ok()) << sent.error().message;
    }
  }
}

TEST_F(RequestTest, ABrokenOrMissingReplyHasNoStatus) {
  const std::string task = R"({"id":"t","agent":"codex","workspaceId":"w","prompt":"p","status":"running"})";
  // One task id per reply shape, so a slow handshake cannot hand one case's reply to the next.
  service.queue("GET", "/receiver/v1/tasks/t1", Reply::cut_off(200, task, 20));
  service.queue("GET", "/receiver/v1/tasks/t2", Reply::cut_off(200, task, 0));
  service.queue("GET", "/receiver/v1/tasks/t3", Reply::silent());
  service.queue("GET", "/receiver/v1/tasks/t4", Reply::stalled(200, task, 20));

  // Both cut-off replies count as interrupted and carry no status.
  EXPECT_EQ(fetch_task(client(), "t1").error(), error(kReplyInterrupted, 0));
  EXPECT_EQ(fetch_task(client(), "t2").error(), error(kReplyInterrupted, 0));
  // A reply that never comes: the request's time limit ends it. The limit leaves a loaded
  // machine time for the handshake, so the stalled reply's headers do arrive.
  EXPECT_EQ(fetch_task(client("tok-1", "device-1", 2s), "t3").error(), error(kCannotReach, 0));
  // A body that stops coming after the headers arrived was interrupted.
  EXPECT_EQ(fetch_task(client("tok-1", "device-1", 2s), "t4").error(), error(kReplyInterrupted, 0));

  // An unknown CA: the request never leaves the TLS handshake.
  HttpSettings untrusted;
  // This client trusts only a CA other than the test service's, as the expected kCannotReach
  // shows.
  untrusted.ca_pem = testing::TestService::unrelated_ca_pem();
  auto stranger = build_api_client(service.root(), "tok-1", "device-1", untrusted);
  ASSERT_TRUE(stranger.ok());
  EXPECT_EQ(fetch_task(*stranger, "t").error(), error(kCannotReach, 0));
  // Only t1 to t4 reached the service, because the client with the other CA never got past the
  // handshake.
  EXPECT_EQ(service.requests().size(), 4u);

  // Nothing listens on port 1 of the loopback address.
  EXPECT_EQ(fetch_task(client_at("https://127.0.0.1:1", "tok-1", "device-1"), "t").error(),
            error(kCannotReach, 0));
}

TEST_F(RequestTest, AStopAbandonsTheRequestAtOnce) {
  service.queue("GET", "/receiver/v1/tasks/t", Reply::silent());
  std::stop_source stop;
  const ApiClient paired = client();  // the 20 s limit: only the stop can end the wait soon
  auto pending = std::async(std::launch::async, [&] { return fetch_task(paired, "t", stop.get_token()); });
  // Stopping only after the request has reached the service makes the stop interrupt a request in
  // flight rather than one not yet sent.
  ASSERT_TRUE(service.wait_for_requests(1));
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), error(kCannotReach, 0));

  // A stop made before the call sends nothing.
  EXPECT_EQ(fetch_task(paired, "t", stop.get_token()).error(), error(kCannotReach, 0));
  // Only the first call reached the service.
  EXPECT_EQ(service.requests().size(), 1u);
}

// The name lookup runs on a thread of its own that the request leaves
// behind: neither the limit nor a stop waits for a lookup that never answers.
TEST_F(RequestTest, AHeldNameLookupEndsAtTheLimitAndAtOnceOnAStop) {
  // These are declared before release so that they are destroyed after it. Locals are destroyed in
  // reverse order, and a std::async future that was never read waits for its call when it is
  // destroyed.
  std::future<ApiResult<model::Task>> limited;
  std::future<ApiResult<model::Task>> stopped;
  struct Release {
    ~Release() { testing::release_held_lookups(); }  // before the futures wait for their calls
  } release;
  // Clears any release left by an earlier test, so that this test's lookups block.
  testing::hold_lookups();
  // The counter only grows over the program's life, so the checks count from this value.
  const std::size_t before = testing::held_lookups();

  // The 300 ms limit ends the call while its lookup stays blocked.
  const ApiClient quick = client_at("https://service.held.test", "tok-1", "device-1", 300ms);
  limited = std::async(std::launch::async, [&] { return fetch_task(quick, "t"); });
  ASSERT_EQ(limited.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(limited.get().error(), error(kCannotReach, 0));
  EXPECT_EQ(testing::held_lookups(), before + 1);  // and it is held still

  // With an hour's limit, only the stop can end the call soon.
  const ApiClient patient = client_at("https://service.held.test", "tok-1", "device-1", 1h);
  std::stop_source stop;
  stopped = std::async(std::launch::async, [&] { return fetch_task(patient, "t", stop.get_token()); });
  auto limit = std::chrono::steady_clock::now() + 15s;
  // Waits, for at most 15 seconds, until the second lookup is blocked, so that the stop lands
  // while the name is being looked up.
  while (testing::held_lookups() < before + 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(testing::held_lookups(), before + 2);
  stop.request_stop();
  ASSERT_EQ(stopped.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(stopped.get().error(), error(kCannotReach, 0));
  // Neither call reached the service, since neither name was ever resolved.
  EXPECT_TRUE(service.requests().empty());
}

// Sets an environment variable for one scope, then puts the old value back.
class ScopedVariable {
 public:
  // The old value is copied before setenv, because the pointer getenv returned may not survive the
  // change. A variable that was not set leaves old_ empty.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty old_ means the variable was not set before, so it is removed rather than set to an
  // empty value.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The name is not owned, so it must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(RequestTest, TrustComesFromTheSystemStoreOrTheBundleSslCertFileNames) {
  // Built without HttpSettings, so no CA is given and trust comes from the defaults.
  auto trusting_the_system = [&] {
    auto built = build_api_client(service.root(), "tok-1", "device-1");
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  };
  {
    ScopedVariable none("SSL_CERT_FILE", "");
    // With the variable empty, the test service's CA is not trusted, so the call fails without
    // reaching the service.
    EXPECT_EQ(fetch_task(trusting_the_system(), "t").error(), error(kCannotReach, 0));
  }
  testing::TempFolder folder;
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points to it.
    std::ofstream(folder / "ours.pem") << service.ca_pem();
    ScopedVariable bundle("SSL_CERT_FILE", (folder / "ours.pem").string());
    EXPECT_TRUE(fetch_task(trusting_the_system(), "t").ok());
  }
  {
    std::ofstream(folder / "other.pem") << testing::TestService::unrelated_ca_pem();
    ScopedVariable bundle("SSL_CERT_FILE", (folder / "other.pem").string());
    EXPECT_EQ(fetch_task(trusting_the_system(), "t").error(), error(kCannotReach, 0));
  }
  // Only the call that trusts the written bundle reached the service.
  EXPECT_EQ(service.requests().size(), 1u);
}

// Plain HTTP to a non-local host and text that is not a URL get different messages. An accepted
// root has its scheme and host lowercased and loses the default port 443 and the trailing slash.
TEST(BuildApiClient, AnswersTheRootsOwnSentence) {
  auto built = build_api_client("http://example.test", std::nullopt, std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(),
            "Use HTTPS without a password, query, or fragment. Debug builds also allow localhost HTTP.");
  built = build_api_client("not a url", std::nullopt, std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "Enter a valid backend HTTPS URL.");
  built = build_api_client("HTTPS://Example.TEST:443/base/", "t", "d");
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->base_url(), "https://example.test/base");
}

}  // namespace
}  // namespace tidewell::api
