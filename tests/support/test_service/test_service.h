#pragma once
// A loopback HTTPS stand-in for the Tidewell service, for tests.
//
//   tidewell::testing::TestService service;            // listens on 127.0.0.1, a free port
//   client root: service.root()                         // "https://127.0.0.1:<port>"
//   client trust: service.ca_pem()                      // e.g. CURLOPT_CAINFO_BLOB
//   service.queue("POST", "/receiver/v1/claim", Reply::json(200, R"({"task":null})"));
//   service.queue("GET", "/receiver/v1/tasks/t1", Reply::cut_off(200, body, 10));
//   service.handle("POST", "/receiver/v1/tasks/t1/report", [&](const Request& r) {
//     EXPECT_TRUE(report_is_on_disk());                 // runs as the request arrives
//     return Reply::json(200, task_json);
//   });
//   ... run the code under test ...
//   ASSERT_TRUE(service.wait_for_requests(3));         // bounded wait, no sleeping
//   auto sent = service.requests_to("POST", "/receiver/v1/heartbeat");
//
// Every request is logged as sent (method, raw path with query, headers in
// order, raw body) before its reply is chosen. The reply for a request is the
// first of: the route's queued replies (one each, in order), the route's
// handler, the queued default replies, the default handler, and otherwise the
// built-in answer of default_replies.h. A route is a method and an exact raw
// path. Handlers run on the connection's own thread without any lock held, so
// they may call the service; a handler that throws answers 500. Every
// connection answers one request and closes. Reply shapes: exchange.h.
//
// The certificate is signed by a CA made in memory once per test process and
// shared by every TestService; unrelated_ca_pem() gives a CA that signed
// nothing here, for tests of an unknown CA. The destructor ends delayed and
// silent replies at once and joins every thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_service/exchange.h"

namespace tidewell::testing {

class TestService {
 public:
  using Handler = std::function<Reply(const Request&)>;

  TestService();
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  std::string root() const;
  int port() const;
  const std::string& ca_pem() const;
  static std::string unrelated_ca_pem();

  void queue(std::string method, std::string path, Reply reply);
  void queue(std::string method, std::string path, Handler handler);
  void handle(std::string method, std::string path, Handler handler);
  void queue_default(Reply reply);
  void handle_default(Handler handler);

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
  // True once at least `count` requests have arrived; false when `limit` passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // True once `done` holds for the log; false when `limit` passes first.
  // `done` runs under the service's lock and must not call the service.
  bool wait_until(const std::function<bool(const std::vector<Request>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::testing
