#include "api/api_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "model/display_text.h"

namespace tidewell::api {

// The one place that reads the bearer token out of a client.
struct ClientSecrets {
  static const std::optional<std::string>& bearer_token(const ApiClient& client) {
    return client.bearer_token_;
  }
};

namespace {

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
  CURL* easy = nullptr;
  bool headers_done = false;  // the final (non-1xx) header block has ended
  bool too_large = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reading = static_cast<Reading*>(target);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(reading->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) reading->headers_done = true;
  }
  return size * count;
}

// Refuses a chunk that would take the body past the limit before keeping any of it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reading = static_cast<Reading*>(target);
  const std::size_t length = size * count;
  if (length > kReplyLimit - reading->body.size()) {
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
bool add_header(HeaderList& list, std::string_view name, std::string_view value) {
  if (value.empty()) return add_header(list, std::string(name) + ";");
  return add_header(list, std::string(name) + ": " + std::string(value));
}

// "/error/message" of a refusal when it is a string, else the plain sentence.
std::string refusal_message(const model::JsonValue& reply) {
  if (reply.is_object()) {
    auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return model::take_chars(message->get_ref<const std::string&>(), model::kServiceErrorMaxChars);
      }
    }
  }
  return std::string(kRequestRefused);
}

// Every option of one request; false when libcurl refuses one.
bool set_options(CURL* easy, const ApiClient& client, const std::string& url, HttpMethod method,
                 const std::optional<std::string>& body, curl_slist* headers, Reading& reading) {
  const HttpSettings& http = client.http();
  const long limit_ms = std::max<long>(1, static_cast<long>(http.total_limit.count()));
  bool ok = true;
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
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (http.ca_pem) {
    curl_blob blob{const_cast<char*>(http.ca_pem->data()), http.ca_pem->size(), CURL_BLOB_COPY};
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
  if (method == HttpMethod::post) {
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
std::optional<HeaderList> request_headers(const ApiClient& client, bool has_body) {
  HeaderList list;
  const auto& token = ClientSecrets::bearer_token(client);
  if (token) {
    if (!is_header_value(*token)) return std::nullopt;
    if (!add_header(list, "Authorization", "Bearer " + *token)) return std::nullopt;
  }
  if (const auto& device_id = client.device_id()) {
    if (!is_header_value(*device_id)) return std::nullopt;
    if (!add_header(list, "X-Device-Id", *device_id)) return std::nullopt;
  }
  // "Name:" with nothing after it removes a header libcurl would add.
  if (!add_header(list, has_body ? "Content-Type: application/json" : "Content-Type:")) return std::nullopt;
  if (!add_header(list, "Accept:") || !add_header(list, "Expect:")) return std::nullopt;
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
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    std::string lower;
    for (char c : segment) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.empty() || lower == "." || lower == ".." || lower == "%2e" || lower == "%2e%2e" ||
        lower == ".%2e" || lower == "%2e.") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

ApiResult<ApiReply> api_exchange(const ApiClient& client, HttpMethod method, std::string_view path,
                                 const std::optional<model::JsonValue>& body, std::stop_token stop) {
  const std::string url = client.base_url() + std::string(path);
  if (url.find('\0') != std::string::npos || has_dot_segment(path)) return api_failure(kCannotReach);

  // A GET carries no body.
  std::optional<std::string> body_text;
  if (body && method == HttpMethod::post) {
    try {
      body_text = body->dump(-1, ' ', false, model::JsonValue::error_handler_t::replace);
    } catch (const model::JsonValue::exception&) {
      return api_failure(kCannotReach);
    }
  }
  auto headers = request_headers(client, body_text.has_value());
  if (!headers) return api_failure(kCannotReach);

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return api_failure(kCannotReach);
  Reading reading;
  reading.easy = easy.get();
  if (!set_options(easy.get(), client, url, method, body_text, headers->get(), reading)) {
    return api_failure(kCannotReach);
  }
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return api_failure(kCannotReach);

  std::optional<CURLcode> outcome;
  {
    // A stop wakes the wait below at once; the loop then leaves the transfer.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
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
  curl_multi_remove_handle(multi.get(), easy.get());

  if (!outcome) return api_failure(kCannotReach);  // abandoned
  if (*outcome != CURLE_OK) {
    if (reading.too_large) return api_failure(kReplyTooLarge);
    if (reading.headers_done) return api_failure(kReplyInterrupted);
    return api_failure(kCannotReach);
  }

  long code = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
  const auto status = static_cast<std::uint16_t>(code);
  auto value = model::parse_json(reading.body, {.duplicates = model::DuplicateNames::keep_last});
  if (!value) return api_failure(kInvalidReply, status);
  if (code < 200 || code > 299) return api_failure(refusal_message(value.value()), status);
  return ApiReply{status, std::move(value).value()};
}

ApiResult<void> api_request_ignoring_reply(const ApiClient& client, HttpMethod method, std::string_view path,
                                           const std::optional<model::JsonValue>& body,
                                           std::stop_token stop) {
  auto reply = api_exchange(client, method, path, body, std::move(stop));
  if (!reply) return reply.failure();
  return {};
}

}  // namespace tidewell::api
