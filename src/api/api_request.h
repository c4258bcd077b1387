#pragma once
// The one routine every service request goes through.
//
// A request goes to the service root followed by its path, with the bearer
// credential and device id as headers when the client has them and a JSON
// body when one is given. The reply is read whole, under a size limit, and
// parsed as JSON whatever its status; a 2xx reply is then read as the record
// the caller asked for. Every failure is an ApiError with the sentence the
// person sees; nothing is retried.
//
// Cancelling: a stop requested through `stop` abandons the request at once,
// wherever it stands. The call then answers the "Cannot reach" failure with
// status 0, which the caller that asked to stop does not use.
//
// The routine raises no signal of its own; a write to a connection the peer
// has closed can still raise SIGPIPE, which the process is expected to ignore
// (the receiver does so at start-up).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/http_transfer.h"
#include "model/json.h"

namespace tidewell::api {

// The largest reply body read; one byte more is refused.
inline constexpr std::size_t kReplyLimit = 524288;

// A 2xx reply, parsed.
struct ApiReply {
  std::uint16_t status = 0;
  model::JsonValue value;
};

// Sends one request and reads its reply: a 2xx reply's JSON value, or the
// failure. A non-2xx reply fails with its "/error/message" text (cut to 400
// characters) or "Tidewell could not accept this request.". A path with a
// dot segment (see has_dot_segment) fails with the "Cannot reach" sentence
// before anything is sent.
ApiResult<ApiReply> api_exchange(const ApiClient& client, HttpMethod method, std::string_view path,
                                 const std::optional<model::JsonValue>& body, std::stop_token stop = {});

// api_exchange, then the reply read with `read` (a JsonValue to Result<T>).
// A reply that does not fit is "Tidewell returned an incomplete response."
// with its status; the reader's own text is dropped.
template <class Read>
auto api_request(const ApiClient& client, HttpMethod method, std::string_view path,
                 const std::optional<model::JsonValue>& body, Read read, std::stop_token stop = {})
    -> ApiResult<std::decay_t<decltype(read(std::declval<const model::JsonValue&>()).value())>> {
  auto reply = api_exchange(client, method, path, body, std::move(stop));
  if (!reply) return reply.failure();
  auto record = read(reply->value);
  if (!record) return api_failure(kIncompleteReply, reply->status);
  return std::move(record).value();
}

// api_exchange for requests whose reply content is not used: any JSON value.
ApiResult<void> api_request_ignoring_reply(const ApiClient& client, HttpMethod method, std::string_view path,
                                           const std::optional<model::JsonValue>& body,
                                           std::stop_token stop = {});

// True when every byte of `value` may go into a header: visible ASCII. A
// space or a tab is refused too: the service would trim one at either end
// and see another value than the receiver holds.
bool is_header_value(std::string_view value);

// True when a segment of `path` is empty or names the folder itself or the
// one above ("." or "..", also percent-encoded): a service decodes "%2E%2E"
// and goes up a level, so such a request is never sent. An id that is
// empty, "." or ".." makes one.
bool has_dot_segment(std::string_view path);

}  // namespace tidewell::api
