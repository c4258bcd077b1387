#pragma once
// What passes through the loopback test service: a request as it arrived, and
// the reply a test scripts for it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool equal_ignoring_case(std::string_view a, std::string_view b);
// The value of the first header named `name` (any case), if there is one.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One request exactly as the client sent it.
struct Request {
  std::string method;
  std::string path;  // the request target as sent: percent-encoding and query kept
  Headers headers;   // in the order received, names as spelled by the client
  std::string body;  // raw bytes (a chunked body is joined back together)

  // The value of the first header named `name` (any case), if there is one.
  std::optional<std::string> header(std::string_view name) const;
};

// How the service answers one request.
struct Reply {
  enum class Shape {
    complete,  // status line, headers with Content-Length, whole body
    cut_off,   // headers with the whole body's Content-Length, `sent_bytes` of the body, then close
    chunked,   // Transfer-Encoding: chunked, no Content-Length
    silent,    // nothing at all: the connection is held until the client or the service gives up
    stalled,   // headers with the whole body's Content-Length, `sent_bytes` of the body, then held
  };

  int status = 200;
  std::string body;
  Headers headers;  // sent after the status line; "Content-Type: application/json" unless given here
  std::chrono::milliseconds delay{0};  // waited before answering; cut short when the service stops
  Shape shape = Shape::complete;
  std::size_t sent_bytes = 0;  // cut_off and stalled only

  static Reply json(int status, std::string body);
  // A redirect to `location` with a small JSON body.
  static Reply redirect(std::string location, int status = 302);
  static Reply cut_off(int status, std::string body, std::size_t sent_bytes);
  static Reply chunked(int status, std::string body);
  static Reply silent();
  static Reply stalled(int status, std::string body, std::size_t sent_bytes);

  Reply& with_header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
};

// A JSON object text of exactly `size` bytes (at least 10), for tests of size limits.
std::string padded_json(std::size_t size);

}  // namespace tidewell::testing
