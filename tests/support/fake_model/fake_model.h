#pragma once
// A loopback stand-in for the model provider that the real coding agents
// call, for tests that run those agents for real.
//
//   FakeModelService model;                            // plain HTTP on 127.0.0.1, a free port
//   agent configuration: model.base_url()              // "http://127.0.0.1:<port>/v1"
//   model.queue("/v1/responses", responses::message("All done."));
//   model.queue("/v1/responses", responses::held());   // the reply stays open
//   ASSERT_TRUE(model.wait_for_requests("/v1/responses", 1));
//   auto sent = model.requests_to("/v1/responses");    // method, path, headers, body
//
// Every request is logged before it is answered. A POST to a path answers
// that path's queued replies one each, in order; with none left it answers
// 500. Anything else answers 404. Each connection answers one request and
// closes (a held reply stays open until the client goes or the service
// ends). Streamed replies are Server-Sent Events, one per JSON value, named
// by its "type" member; replies of another provider's form can be built the
// same way next to `responses`.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewell::testing {

struct ModelRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The parsed JSON body (null when it is not JSON).
  nlohmann::json json() const;
};

struct ModelReply {
  int status = 200;
  // A reply that is not streamed: its JSON body.
  std::string body;
  // A streamed reply: the events, each sent as "event: <type>" and
  // "data: <compact JSON>".
  std::vector<nlohmann::json> events;
  bool streamed = true;
  // After its events the reply stays open, sending nothing more.
  bool hold = false;

  static ModelReply stream(std::vector<nlohmann::json> events, bool hold = false);
  static ModelReply error(int status, std::string body);
};

// Replies in the form of the Responses API (POST /v1/responses).
namespace responses {
// The model answers with one assistant message.
ModelReply message(const std::string& text);
// The model calls a tool (such as "exec_command") with these arguments.
ModelReply function_call(const std::string& call_id, const std::string& name, const nlohmann::json& arguments);
// The response starts and then nothing more comes.
ModelReply held();
}  // namespace responses

class FakeModelService {
 public:
  FakeModelService();
  ~FakeModelService();
  FakeModelService(const FakeModelService&) = delete;
  FakeModelService& operator=(const FakeModelService&) = delete;

  int port() const;
  std::string base_url() const;

  void queue(std::string path, ModelReply reply);

  std::vector<ModelRequest> requests() const;
  std::vector<ModelRequest> requests_to(const std::string& path) const;
  // True once at least `count` requests to `path` have arrived; false when
  // `limit` passes first.
  bool wait_for_requests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::testing
