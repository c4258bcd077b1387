/*
 * Turns one service call into one libcurl transfer, and its reply into a result. api_exchange
 * checks the path, serialises the body, builds the headers through request_headers and hands an
 * HttpTransfer to http_transfer. That routine sets up the easy handle with set_options and drives
 * it through a multi handle, so a stop can interrupt the wait. on_header and on_body gather the
 * status and body into a Reading. The HttpFailure or the reply then becomes an ApiError sentence
 * or a parsed JSON value.
 */
#include "api/api_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/display_text.h"

namespace tidewell::api {

// The one place that reads the bearer token out of a client.
struct ClientSecrets {
  // Hands back a reference to the client's stored token, not a copy; request_headers is its only
  // caller here.
  static const std::optional<std::string>& bearer_token(const ApiClient& client) {
    return client.bearer_token_;
  }
};

namespace {

// Deleters that let unique_ptr release each kind of libcurl handle with its own cleanup call.
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// What arrives of one reply.
struct Reading {
  // The handle on_header asks for the status and the declared length, since each callback is given
  // only this Reading.
  CURL* easy = nullptr;
  // Bytes of body allowed; on_body never lets body grow past it.
  std::size_t limit = 0;
  bool body_only_when_successful = false;
  bool headers_done = false;  // the final (non-1xx) header block has ended
  bool too_large = false;
  bool body_skipped = false;  // ended after the headers of an unsuccessful reply
  // Status of the final header block, set only once that block has ended.
  long status = 0;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reading = static_cast<Reading*>(target);
  const std::string_view line(data, size * count);
  // libcurl passes each header line with its line ending, so a bare line ending marks the end of a
  // block. Informational blocks such as 100 Continue also end this way, which is why only a status
  // of 200 or more counts as the final block.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(reading->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      reading->headers_done = true;
      reading->status = status;
      if (reading->body_only_when_successful && (status < 200 || status > 299)) {
        reading->body_skipped = true;
        return 0;  // any other count than the line's length ends the transfer
      }
      // A declared length of -1 means none was given, for example a chunked reply; then only
      // on_body holds the limit. With a limit of 524288, a Content-Length of 600000 ends the
      // transfer here before any body byte is read.
      curl_off_t declared = -1;
      curl_easy_getinfo(reading->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      if (declared > 0 && static_cast<std::uint64_t>(declared) > reading->limit) {
        reading->too_large = true;
        return 0;
      }
      // Reserving the declared size up front avoids growing the string chunk by chunk; the check
      // above keeps this within the limit.
      if (declared > 0) reading->body.reserve(static_cast<std::size_t>(declared));
    }
  }
  return size * count;
}

// Refuses a chunk that would take the body past the limit before keeping any of it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reading = static_cast<Reading*>(target);
  const std::size_t length = size * count;
  // body.size() never exceeds limit, so the subtraction cannot wrap. Example: with limit 10 and 8
  // bytes kept, a 3-byte chunk gives 3 > 2 and is refused whole, so no partial chunk is kept.
  if (length > reading->limit - reading->body.size()) {
    reading->too_large = true;
    return 0;  // any other count than `length` ends the transfer
  }
  reading->body.append(data, length);
  return length;
}

bool add_header(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

// "Name: value"; an empty value needs curl's "Name;" form to be sent at all.
std::string header_line(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

// "/error/message" of a refusal when it is a string, else the plain sentence.
std::string refusal_message(const model::JsonValue& reply) {
  if (reply.is_object()) {
    auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        // The text is cut by take_chars to kServiceErrorMaxChars. A missing member, a non-object
        // error or a non-string message all fall through to the fixed sentence.
        return model::take_chars(message->get_ref<const std::string&>(), model::kServiceErrorMaxChars);
      }
    }
  }
  return std::string(kRequestRefused);
}

// Every option of one request; false when libcurl refuses one.
bool set_options(CURL* easy, const HttpTransfer& transfer, curl_slist* headers, Reading& reading) {
  const std::string& url = transfer.url;
  const std::optional<std::string>& body = transfer.body;
  // libcurl reads a timeout of 0 as no limit at all, so the value is kept at 1 ms or more; a zero
  // total_limit then times out at once instead of never.
  const long limit_ms = std::max<long>(1, static_cast<long>(transfer.total_limit.count()));
  bool ok = true;
  // Once one option fails, ok stays false and the && skips every later setopt call.
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };

  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  // A name lookup runs on a thread of its own; ending the request (its limit
  // or a stop) leaves that thread behind instead of waiting for the lookup.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_TIMEOUT_MS, limit_ms);
  if (transfer.connect_limit) {
    set(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(transfer.connect_limit->count())));
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // CURL_BLOB_COPY makes libcurl copy the PEM, so the local blob may go out of scope. CAINFO and
  // CAPATH are cleared so that only these certificates are trusted.
  if (transfer.ca_pem) {
    curl_blob blob{const_cast<char*>(transfer.ca_pem->data()), transfer.ca_pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  } else if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    set(CURLOPT_CAINFO, bundle);
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &reading);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &reading);
  // libcurl does not copy POSTFIELDS, so the bytes must live until the transfer ends; they do,
  // because transfer outlives the whole of http_transfer. Without a body, an empty string of size
  // 0 is posted.
  if (transfer.method == HttpMethod::post) {
    const char* bytes = body ? body->data() : "";
    const curl_off_t length = body ? static_cast<curl_off_t>(body->size()) : 0;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, length);
    set(CURLOPT_POSTFIELDS, bytes);
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  return ok;
}

// The request's headers: credentials, the body's type, and curl's own
// defaults that the receiver does not send taken out. Nothing when a value
// cannot go into a header.
std::optional<std::vector<std::string>> request_headers(const ApiClient& client, bool has_body) {
  std::vector<std::string> list;
  const auto& token = ClientSecrets::bearer_token(client);
  if (token) {
    // A token or device id with a space, a control byte or a non-ASCII byte makes the whole
    // request unsendable, instead of sending it without that header.
    if (!is_header_value(*token)) return std::nullopt;
    list.push_back(header_line("Authorization", "Bearer " + *token));
  }
  if (const auto& device_id = client.device_id()) {
    if (!is_header_value(*device_id)) return std::nullopt;
    list.push_back(header_line("X-Device-Id", *device_id));
  }
  // "Name:" with nothing after it removes a header libcurl would add.
  list.push_back(has_body ? "Content-Type: application/json" : "Content-Type:");
  list.push_back("Accept:");
  // A blank Expect keeps libcurl from waiting for 100 Continue before sending a POST body.
  list.push_back("Expect:");
  return list;
}

}  // namespace

bool is_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool has_dot_segment(std::string_view path) {
  // A leading slash is skipped, so "/a" is read as the segment "a". An empty path, "/", a trailing
  // slash or "//" each yields an empty segment and so returns true.
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    std::string lower;
    // Only ASCII letters are lowered, so "%2E" and "%2e" compare alike. Example: "/tasks/%2E%2e"
    // gives a last segment of "%2e%2e" and returns true.
    for (char c : segment) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.empty() || lower == "." || lower == ".." || lower == "%2e" || lower == "%2e%2e" ||
        lower == ".%2e" || lower == "%2e.") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

Result<HttpReply, HttpFailure> http_transfer(const HttpTransfer& transfer, std::stop_token stop) {
  // A NUL would cut the URL short once it is passed on as a C string, so such a URL is never sent.
  if (transfer.url.find('\0') != std::string::npos) return fail(HttpFailure::not_sent);
  HeaderList headers;
  for (const std::string& line : transfer.headers) {
    if (!add_header(headers, line)) return fail(HttpFailure::not_sent);
  }

  // headers is declared before easy, so the easy handle, which points at that list, is cleaned up
  // before the list is freed.
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail(HttpFailure::not_sent);
  Reading reading;
  reading.easy = easy.get();
  reading.limit = transfer.body_limit;
  reading.body_only_when_successful = transfer.body_only_when_successful;
  if (!set_options(easy.get(), transfer, headers.get(), reading)) return fail(HttpFailure::not_sent);
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return fail(HttpFailure::not_sent);

  std::optional<CURLcode> outcome;
  {
    // A stop wakes the wait below at once; the loop then leaves the transfer.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    // Each pass lets libcurl do what work it can, drains the finished-transfer messages, then
    // waits up to 1000 ms for activity or a wakeup. A failing multi call is recorded as
    // CURLE_FAILED_INIT so that the loop ends.
    while (!outcome && !stop.stop_requested()) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        outcome = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) outcome = message->data.result;
      }
      if (outcome || stop.stop_requested()) break;
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) outcome = CURLE_FAILED_INIT;
    }
  }
  // The easy handle leaves the multi handle before either is cleaned up at the end of scope.
  curl_multi_remove_handle(multi.get(), easy.get());

  if (!outcome) return fail(HttpFailure::no_reply);  // abandoned
  // A skipped body ended the transfer through on_header returning 0, which libcurl reports as an
  // error, so this case has to be checked before the outcome.
  if (reading.body_skipped) return HttpReply{reading.status, {}};
  if (*outcome != CURLE_OK) {
    // too_large comes first because on_header sets it after headers_done. Any other break after
    // the headers counts as interrupted; a break before them counts as no_reply.
    if (reading.too_large) return fail(HttpFailure::too_large);
    if (reading.headers_done) return fail(HttpFailure::interrupted);
    return fail(HttpFailure::no_reply);
  }

  long code = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
  return HttpReply{code, std::move(reading.body)};
}

ApiResult<ApiReply> api_exchange(const ApiClient& client, HttpMethod method, std::string_view path,
                                 const std::optional<model::JsonValue>& body, std::stop_token stop) {
  // Refused before anything is built, with the same sentence as an unreachable service.
  if (has_dot_segment(path)) return api_failure(kCannotReach);
  HttpTransfer transfer;
  transfer.url = client.base_url() + std::string(path);
  transfer.method = method;
  transfer.ca_pem = client.http().ca_pem;
  transfer.total_limit = client.http().total_limit;
  transfer.body_limit = kReplyLimit;

  // A GET carries no body.
  if (body && method == HttpMethod::post) {
    try {
      // Compact output (indent -1) with non-ASCII kept as UTF-8. Invalid UTF-8 in strings is
      // replaced instead of thrown, so the catch only covers any other error that dump raises.
      transfer.body = body->dump(-1, ' ', false, model::JsonValue::error_handler_t::replace);
    } catch (const model::JsonValue::exception&) {
      return api_failure(kCannotReach);
    }
  }
  auto headers = request_headers(client, transfer.body.has_value());
  if (!headers) return api_failure(kCannotReach);
  transfer.headers = std::move(headers).value();

  auto reply = http_transfer(transfer, std::move(stop));
  if (!reply) {
    switch (reply.error()) {
      case HttpFailure::too_large:
        return api_failure(kReplyTooLarge);
      case HttpFailure::interrupted:
        return api_failure(kReplyInterrupted);
      case HttpFailure::not_sent:
      case HttpFailure::no_reply:
        break;
    }
    return api_failure(kCannotReach);
  }

  const long code = reply->status;
  // Any three-digit HTTP status fits in 16 bits.
  const auto status = static_cast<std::uint16_t>(code);
  // The body is parsed whatever the status, so a non-JSON error reply fails as kInvalidReply with
  // its status, not as a refusal. When a member name repeats, the last one wins.
  auto value = model::parse_json(reply->body, {.duplicates = model::DuplicateNames::keep_last});
  if (!value) return api_failure(kInvalidReply, status);
  if (code < 200 || code > 299) return api_failure(refusal_message(value.value()), status);
  return ApiReply{status, std::move(value).value()};
}

ApiResult<void> api_request_ignoring_reply(const ApiClient& client, HttpMethod method, std::string_view path,
                                           const std::optional<model::JsonValue>& body,
                                           std::stop_token stop) {
  // Only failure matters; any successful JSON value is dropped.
  auto reply = api_exchange(client, method, path, body, std::move(stop));
  if (!reply) return reply.failure();
  return {};
}

}  // namespace tidewell::api
