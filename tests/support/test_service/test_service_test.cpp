/*
 * Tests TestService by driving it with libcurl over real TLS connections. fetch performs one
 * blocking transfer that trusts only a CA given in memory, and it collects the status, body and
 * response headers. The Fetch helpers set a method and body, a give-up check, or another CA. Each
 * test builds its own TestService, scripts routes and fetches, then checks what the client got and
 * what the service logged.
 */
#include "support/test_service/test_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tidewell::testing {
namespace {

using nlohmann::json;

struct Fetched {
  // code is libcurl's result for the transfer; status stays 0 when no response line arrived.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  Headers headers;
};

struct Fetch {
  std::string method = "GET";
  std::string body;
  // Whole header lines such as "X-Device-Id: d1", passed to libcurl as given.
  std::vector<std::string> headers;
  std::optional<std::string> ca;  // the service's own CA when not given
  long timeout_ms = 60000;
  std::function<bool()> give_up;  // checked while the transfer runs; true abandons it
};

Fetch request(std::string method, std::string body = "", std::vector<std::string> headers = {}) {
  Fetch options;
  options.method = std::move(method);
  options.body = std::move(body);
  options.headers = std::move(headers);
  return options;
}

Fetch giving_up_when(std::function<bool()> give_up) {
  Fetch options;
  options.give_up = std::move(give_up);
  return options;
}

Fetch trusting(std::string ca) {
  Fetch options;
  options.ca = std::move(ca);
  return options;
}

// This is the libcurl write callback; returning fewer bytes than given would make libcurl fail the
// transfer, so all of them are taken.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Called once per header line, including the status line and the blank line that ends the head;
// both have no colon and are skipped. Only leading spaces and the trailing CRLF are stripped. For
// "X:\r\n" the value start (2) lies past the end (1), giving an empty value.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  const std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::size_t start = line.find_first_not_of(' ', colon + 1);
    const std::size_t end = line.find_last_not_of("\r\n");
    static_cast<Headers*>(target)->emplace_back(line.substr(0, colon),
                                                start > end ? "" : line.substr(start, end - start + 1));
  }
  return size * count;
}

// Returning nonzero makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; the four progress counts
// are ignored.
int check_give_up(void* give_up, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(give_up))() ? 1 : 0;
}

// One request through libcurl, trusting only the given CA in memory.
Fetched fetch(const TestService& service, const std::string& url, const Fetch& options = {}) {
  Fetched fetched;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // CURL_BLOB_COPY has libcurl copy the PEM, so the blob only has to point at valid data during
  // the setopt call.
  const std::string ca = options.ca.value_or(service.ca_pem());
  curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  curl_slist* headers = nullptr;
  for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());

  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, options.timeout_ms);
  // Keeps libcurl from using signals for timeouts, which matters when several threads fetch at
  // once.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &fetched.headers);
  if (options.give_up) {
    // libcurl calls the transfer-info function only when NOPROGRESS is off.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, check_give_up);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &options.give_up);
  }
  // Only POST changes libcurl's method; any other method string is sent as a GET.
  if (options.method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
  }
  fetched.code = curl_easy_perform(curl.get());
  // Read even after a failed transfer, so a cut-off reply still reports the status it began with.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_slist_free_all(headers);
  return fetched;
}

// Options come before the path here, so fetch(service, {}, path) picks this overload, with the
// empty braces meaning default options.
Fetched fetch(const TestService& service, const Fetch& options, const std::string& path) {
  return fetch(service, service.root() + path, options);
}

TEST(TestService, EachReplyShapeReachesTheClientAsScripted) {
  TestService service;
  // Larger than one 16384-byte chunk: chunked, it goes out as 32 full chunks and one chunk of 1
  // byte.
  const std::string over_limit = padded_json(524289);
  struct Case {
    const char* path;
    Reply reply;
    CURLcode code;
    long status;
    std::string body;
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;  // nullopt: must be absent
  };
  // The 204 case has no Content-Length because head adds none for bodyless statuses. The cut case
  // expects libcurl's partial-file error, with the full length announced and only 40 bytes
  // delivered. libcurl does not follow redirects by default, so the 302 and its body arrive as
  // sent.
  const std::vector<Case> cases = {
      {"/plain",
       Reply::json(201, R"({"a":1})").with_header("X-Extra", "yes"),
       CURLE_OK,
       201,
       R"({"a":1})",
       {{"X-Extra", "yes"}, {"Content-Length", "7"}, {"Content-Type", "application/json"}}},
      {"/html",
       Reply::json(500, "<html>").with_header("Content-Type", "text/html"),
       CURLE_OK,
       500,
       "<html>",
       {{"Content-Type", "text/html"}}},
      {"/empty", Reply::json(204, ""), CURLE_OK, 204, "", {{"Content-Length", std::nullopt}}},
      {"/moved",
       Reply::redirect("https://127.0.0.1:1/elsewhere"),
       CURLE_OK,
       302,
       R"({"error":{"message":"Moved"}})",
       {{"Location", "https://127.0.0.1:1/elsewhere"}}},
      {"/cut",
       Reply::cut_off(200, padded_json(100), 40),
       CURLE_PARTIAL_FILE,
       200,
       padded_json(100).substr(0, 40),
       {{"Content-Length", "100"}}},
      {"/large", Reply::json(200, over_limit), CURLE_OK, 200, over_limit, {{"Content-Length", "524289"}}},
      {"/chunked",
       Reply::chunked(200, over_limit),
       CURLE_OK,
       200,
       over_limit,
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", std::nullopt}}},
  };
  // Every case's reply is queued on its own path before any fetch, so each fetch takes exactly its
  // own reply.
  for (const Case& c : cases) service.queue("GET", c.path, c.reply);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched fetched = fetch(service, {}, c.path);
    EXPECT_EQ(fetched.code, c.code);
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.body, c.body);
    // An expected nullopt checks that the header is absent.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(find_header(fetched.headers, name), value) << name;
  }
  EXPECT_TRUE(json::accept(over_limit));
  EXPECT_EQ(over_limit.size(), 524289u);
}

TEST(TestService, UnscriptedRequestsGetTheAnswersOfAQuietService) {
  TestService service;
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    long status;
    json reply;  // members that must be in the reply, or the whole reply when it is not an object
  };
  // As these cases assert, the built-in answers decode the task id from the raw path (t%2F1
  // answers t/1), echo a report's fields under the task's id, and return a catalog's sequence as
  // its revision. A method or path outside the listed routes gets 404.
  const std::vector<Case> cases = {
      {"POST", "/receiver/v1/heartbeat", "{}", 200, json::object()},
      {"POST", "/receiver/v1/claim", R"({"claimId":"c"})", 200, {{"task", nullptr}}},
      {"POST", "/receiver/v1/pairings/p1/poll", "{}", 200, {{"status", "pending"}}},
      {"GET", "/receiver/v1/project-searches/next", "", 200, {{"search", nullptr}}},
      {"GET", "/receiver/v1/tasks/t%2F1", "", 200, {{"id", "t/1"}, {"status", "running"}}},
      {"POST",
       "/receiver/v1/tasks/t1/report",
       R"({"claimToken":"k","error":null,"output":"done","status":"completed"})",
       200,
       {{"id", "t1"}, {"status", "completed"}, {"output", "done"}, {"claimToken", "k"}}},
      {"POST",
       "/receiver/v1/project-catalog",
       R"({"operationId":"o","projects":[],"sequence":7})",
       200,
       {{"operationId", "o"}, {"sequence", 7}, {"catalogRevision", 7}, {"projects", json::array()}}},
      {"GET", "/receiver/v1/heartbeat", "", 404, {{"error", {{"message", "Not found"}}}}},
      {"GET", "/elsewhere", "", 404, {{"error", {{"message", "Not found"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Fetched fetched = fetch(service, request(c.method, c.body), c.path);
    ASSERT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.status, c.status);
    const json reply = json::parse(fetched.body);
    // An empty expected object means the whole reply must be {}; otherwise only the listed members
    // are compared.
    if (c.reply.empty()) {
      EXPECT_EQ(reply, c.reply);
    }
    for (const auto& [key, value] : c.reply.items()) EXPECT_EQ(reply.at(key), value) << key;
  }
  // The pairing values are checked by length only: a 10-character code and a 43-character token.
  const json pairing = json::parse(fetch(service, request("POST", "{}"), "/receiver/v1/pairings").body);
  EXPECT_EQ(pairing.at("code").get<std::string>().size(), 10u);
  EXPECT_EQ(pairing.at("pairingToken").get<std::string>().size(), 43u);
}

TEST(TestService, QueuedRepliesComeFirstThenHandlersThenDefaults) {
  TestService service;
  service.queue("GET", "/a", Reply::json(200, R"("first")"));
  service.queue("GET", "/a", [](const Request&) { return Reply::json(200, R"("second")"); });
  service.handle("GET", "/a", [](const Request&) { return Reply::json(200, R"("handler")"); });
  service.queue_default(Reply::json(200, R"("queued default")"));
  service.handle_default([](const Request& request) {
    if (request.path == "/throws") throw std::runtime_error("broken test");
    return Reply::json(200, R"("default handler")");
  });

  // The two queued /a replies are used first, then the handler answers every later /a. "/a?x" is
  // another route because the path keeps its query, so it takes the one queued default. "/A" is
  // another route too, since paths compare case-sensitively, and with the queued default gone it
  // reaches the default handler.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/a", R"("first")"},
      {"/a", R"("second")"},
      {"/a", R"("handler")"},
      {"/a", R"("handler")"},
      {"/a?x", R"("queued default")"},
      {"/A", R"("default handler")"},
      {"/throws", R"({"error":{"message":"The test handler failed."}})"},
  };
  for (const auto& [path, body] : expected) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetch(service, {}, path).body, body);
  }
  EXPECT_EQ(fetch(service, request("POST"), "/a").status, 200);  // another method is another route
  // Four GET /a requests were logged; the POST has another route, and "/a?x" does not match.
  EXPECT_EQ(service.requests_to("GET", "/a").size(), 4u);
}

TEST(TestService, LogHoldsEachRequestAsSentBeforeItsReplyIsChosen) {
  TestService service;
  // The encoded slashes and dots, and the query, are expected back exactly as sent, with no
  // decoding or normalizing.
  const std::string path = "/receiver/v1/tasks/a%2F..%2F..%2Fclaim%3Fx/report?q=%20";
  // The ten bytes are given by length because the text holds a NUL byte that would end a C string;
  // it also contains 0xff and a CRLF.
  const std::string body("{\"a\":\0\xff}\r\n", 10);
  std::size_t logged_at_arrival = 0;
  service.handle("POST", path, [&](const Request&) {
    // Read inside the handler: a size of 1 shows the request was logged before choose called it.
    logged_at_arrival = service.requests().size();
    return Reply::json(200, "{}");
  });

  const Fetched fetched =
      fetch(service, request("POST", body, {"X-Device-Id: d1", "authorization: Bearer t"}), path);
  ASSERT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(logged_at_arrival, 1u);

  const std::vector<Request> log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  const Request& request = log[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, path);
  EXPECT_EQ(request.body, body);
  // Lookup ignores case, while the stored names checked below keep the client's spelling and
  // order.
  EXPECT_EQ(request.header("x-device-id"), "d1");
  EXPECT_EQ(request.header("Content-Length"), "10");
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  const auto device = std::find(names.begin(), names.end(), "X-Device-Id");
  ASSERT_NE(device, names.end());
  ASSERT_NE(device + 1, names.end());
  EXPECT_EQ(*(device + 1), "authorization");
}

TEST(TestService, WaitsUntilRequestsFromManyClientsHaveArrived) {
  TestService service;
  // Nothing has been sent yet, and a zero limit returns false at once.
  EXPECT_FALSE(service.wait_for_requests(1, std::chrono::milliseconds(0)));
  std::vector<std::jthread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&service, i] { fetch(service, {}, "/client/" + std::to_string(i)); });
  }
  // The wait sees requests arriving in the log, not transfers finishing.
  EXPECT_TRUE(service.wait_for_requests(8));
  EXPECT_TRUE(service.wait_until([](const std::vector<Request>& log) {
    return std::any_of(log.begin(), log.end(), [](const Request& r) { return r.path == "/client/7"; });
  }));
  // Clearing joins every jthread, so all eight transfers have ended before the count is taken.
  clients.clear();
  EXPECT_EQ(service.requests().size(), 8u);
}

TEST(TestService, ClientMayGiveUpOnASilentReply) {
  TestService service;
  service.queue("GET", "/silent", Reply::silent());
  // The client gives up only once the service holds its request, however slow the machine.
  const auto request_arrived = [&service] { return !service.requests().empty(); };
  EXPECT_EQ(fetch(service, giving_up_when(request_arrived), "/silent").code, CURLE_ABORTED_BY_CALLBACK);
  // The one queued silent reply is used up, and with no handler the second request gets the
  // built-in 404.
  EXPECT_EQ(fetch(service, {}, "/silent").status, 404);
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(TestService, StoppingEndsHeldAndDelayedReplies) {
  auto service = std::make_unique<TestService>();
  service->queue("GET", "/silent", Reply::silent());
  // A one-hour delay that only stopping can end before the client's one-minute timeout.
  service->queue("GET", "/slow", Reply::json(200, "{}").after(std::chrono::hours(1)));
  std::vector<Fetched> results(2);
  {
    std::jthread silent([&] { results[0] = fetch(*service, {}, "/silent"); });
    std::jthread slow([&] { results[1] = fetch(*service, {}, "/slow"); });
    ASSERT_TRUE(service->wait_for_requests(2));
    // Destroys the service while both clients wait, and each transfer must then end in an error
    // other than a timeout. The jthreads are joined at the end of the block, after the reset.
    service.reset();
  }
  for (const Fetched& fetched : results) {
    EXPECT_NE(fetched.code, CURLE_OK);
    EXPECT_NE(fetched.code, CURLE_OPERATION_TIMEDOUT);
  }
}

TEST(TestService, ClientTrustsTheServiceOnlyThroughItsCa) {
  TestService service;
  const std::string localhost = "https://localhost:" + std::to_string(service.port()) + "/x";
  EXPECT_EQ(fetch(service, service.root() + "/x").code, CURLE_OK);
  // The server certificate is accepted for the name localhost as well as for 127.0.0.1.
  EXPECT_EQ(fetch(service, localhost).code, CURLE_OK);
  EXPECT_EQ(fetch(service, service.root() + "/x", trusting(TestService::unrelated_ca_pem())).code,
            CURLE_PEER_FAILED_VERIFICATION);
  TestService second;
  // The second service's certificate is signed by the same process-wide CA, so the first service's
  // CA PEM verifies it.
  EXPECT_EQ(fetch(second, second.root() + "/x", trusting(service.ca_pem())).code, CURLE_OK);
}

}  // namespace
}  // namespace tidewell::testing
