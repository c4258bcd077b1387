#pragma once
// HTTP/1.1 as the loopback test service speaks it: reading one request as
// sent, and sending a scripted reply in its shape.

#include <optional>

#include "support/test_service/exchange.h"
#include "support/test_service/tls_stream.h"

namespace tidewell::testing {

// The next request on `stream`, its body read by Content-Length or chunked
// coding; nothing when the connection ends first or the request is malformed.
// Answers "Expect: 100-continue" before reading the body.
std::optional<Request> read_request(TlsStream& stream);

// Sends `reply` (the delay is the caller's) and closes or holds the connection.
void send_reply(TlsStream& stream, const Reply& reply);

}  // namespace tidewell::testing
