/*
 * Builds the Request and Reply values that the loopback test service exchanges. It provides
 * case-insensitive header lookup, factory functions that set a reply's status, body and shape, and
 * chainable setters for headers and delay. padded_json makes JSON bodies of an exact byte size.
 */
#include "support/test_service/exchange.h"

#include <strings.h>

#include <stdexcept>

namespace tidewell::testing {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strncasecmp only ever compares views of equal length.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  // The first header whose name matches, in any case, wins; later duplicates are ignored.
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers, name); }

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::redirect(std::string location, int status) {
  Reply reply = json(status, R"({"error":{"message":"Moved"}})");
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::cut_off(int status, std::string body, std::size_t sent_bytes) {
  // This makes a cut-off reply always withhold at least one byte of its body; stalled goes through
  // this same check.
  if (sent_bytes >= body.size()) throw std::invalid_argument("a cut-off reply must send less than its body");
  Reply reply = json(status, std::move(body));
  reply.shape = Shape::cut_off;
  reply.sent_bytes = sent_bytes;
  return reply;
}

Reply Reply::chunked(int status, std::string body) {
  Reply reply = json(status, std::move(body));
  reply.shape = Shape::chunked;
  return reply;
}

Reply Reply::stalled(int status, std::string body, std::size_t sent_bytes) {
  Reply reply = cut_off(status, std::move(body), sent_bytes);
  reply.shape = Shape::stalled;
  return reply;
}

Reply Reply::silent() {
  Reply reply;
  reply.shape = Shape::silent;
  return reply;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

std::string padded_json(std::size_t size) {
  static constexpr std::string_view open = R"({"pad":")";
  static constexpr std::string_view close = R"("})";
  if (size < open.size() + close.size()) throw std::invalid_argument("padded JSON needs at least 10 bytes");
  std::string text(open);
  // For example, size 12 gives {"pad":"xx"}: 8 bytes before the padding and 2 after it.
  text.append(size - open.size() - close.size(), 'x');
  text.append(close);
  return text;
}

}  // namespace tidewell::testing
