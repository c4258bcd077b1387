#pragma once
// The one libcurl routine every HTTPS request of the receiver goes through:
// https only, certificates always checked, no redirect followed, no
// decompression, a total time limit, and a body size limit held against the
// declared length and again while reading.
//
// Cancelling: a stop requested through `stop` abandons the transfer at once,
// wherever it stands; it then fails as `no_reply`.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/result.h"

namespace tidewell::api {

enum class HttpMethod { get, post };

struct HttpTransfer {
  std::string url;
  HttpMethod method = HttpMethod::get;
  std::optional<std::string> body;  // sent with a POST
  // "Name: value" lines; "Name:" removes a header libcurl would add itself.
  std::vector<std::string> headers;
  // Certificates to trust instead of the system store (PEM). Without them the
  // system store is trusted, or the bundle the SSL_CERT_FILE variable names.
  std::optional<std::string> ca_pem;
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds total_limit{0};
  std::optional<std::chrono::milliseconds> connect_limit;
  // The largest body read; one byte more is refused.
  std::size_t body_limit = 0;
  // A reply whose status is outside 200-299 ends after its headers, with an
  // empty body.
  bool body_only_when_successful = false;
};

enum class HttpFailure {
  not_sent,     // the request could not be made
  no_reply,     // no complete header block arrived (or the transfer was abandoned)
  interrupted,  // the body broke off after the headers
  too_large,    // declared or read past the body limit
};

struct HttpReply {
  long status = 0;
  std::string body;
};

Result<HttpReply, HttpFailure> http_transfer(const HttpTransfer& transfer, std::stop_token stop = {});

}  // namespace tidewell::api
