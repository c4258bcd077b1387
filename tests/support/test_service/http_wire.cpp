/*
 * Reads one HTTP/1.1 request from a TlsStream and writes a scripted Reply back in the shape the
 * reply asks for. Input keeps the bytes read past what has been consumed, so read_request can
 * split off the head at the blank line and then take the body from the same buffer, either by
 * Content-Length or through read_chunked_body. send_reply builds the status line and headers with
 * head. It then adds the body whole, cut short or in chunks, and closes the stream or holds it
 * open.
 */
#include "support/test_service/http_wire.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

namespace tidewell::testing {

namespace {

// Caps of 1 MiB on a request head or any single line, and 64 MiB on a request body; crossing
// either makes the read fail rather than grow the buffer without end.
constexpr std::size_t kHeadLimit = 1 << 20;
constexpr std::size_t kBodyLimit = 64 << 20;
// Largest chunk written when a reply is chunked.
constexpr std::size_t kChunkSize = 16384;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The bytes received so far on a connection, read further on demand.
class Input {
 public:
  explicit Input(TlsStream& stream) : stream_(stream) {}

  // The text before the next `delimiter`, which is consumed too.
  std::optional<std::string> until(std::string_view delimiter, std::size_t limit) {
    // The search resumes where a delimiter split across two reads could begin. With "\r\n\r\n" and
    // 10 unmatched bytes, the next search starts at offset 7, so earlier bytes are not scanned
    // again.
    std::size_t searched = 0;
    for (;;) {
      const std::size_t at = buffer_.find(delimiter, searched);
      if (at != std::string::npos) {
        std::string text = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return text;
      }
      // The limit is checked only after a miss, so a delimiter found inside an oversized buffer
      // still counts; a failed read below also gives nothing.
      if (buffer_.size() > limit) return std::nullopt;
      searched = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
      if (!stream_.read_some(buffer_)) return std::nullopt;
    }
  }

  // Appends exactly `size` bytes to `into`, reading until that many are buffered; returns false
  // with nothing appended if the stream ends first.
  bool take(std::size_t size, std::string& into) {
    while (buffer_.size() < size) {
      if (!stream_.read_some(buffer_)) return false;
    }
    into.append(buffer_, 0, size);
    buffer_.erase(0, size);
    return true;
  }

 private:
  TlsStream& stream_;
  std::string buffer_;
};

// Accepts only the whole text. An empty text, a sign, trailing characters or a value beyond size_t
// gives nothing, so "10 " fails and "0x1A" in base 16 fails at the 'x'.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Decodes chunk lines like "1a;name=v". The extension after ';' is dropped, the hex size is
// parsed, that many bytes are appended, and then the CRLF after the data is required. The running
// total is checked against kBodyLimit before each chunk is taken; a zero size ends the data.
bool read_chunked_body(Input& input, std::string& body) {
  for (;;) {
    const auto line = input.until("\r\n", kHeadLimit);
    if (!line) return false;
    const std::string_view size_text = trimmed(std::string_view(*line).substr(0, line->find(';')));
    const auto size = parse_size(size_text, 16);
    if (!size || body.size() + *size > kBodyLimit) return false;
    if (*size == 0) break;
    std::string crlf;
    if (!input.take(*size, body) || !input.take(2, crlf) || crlf != "\r\n") return false;
  }
  // Trailer lines are read and discarded; an empty line ends the body successfully.
  for (;;) {  // trailer lines up to the empty one
    const auto trailer = input.until("\r\n", kHeadLimit);
    if (!trailer) return false;
    if (trailer->empty()) return true;
  }
}

// Gives the reason phrase for the status line. Any code not listed gets the word "Status", so 418
// is sent as "HTTP/1.1 418 Status".
const char* reason(int status) {
  static constexpr std::pair<int, const char*> kReasons[] = {{200, "OK"},
                                                             {201, "Created"},
                                                             {204, "No Content"},
                                                             {301, "Moved Permanently"},
                                                             {302, "Found"},
                                                             {307, "Temporary Redirect"},
                                                             {400, "Bad Request"},
                                                             {401, "Unauthorized"},
                                                             {403, "Forbidden"},
                                                             {404, "Not Found"},
                                                             {409, "Conflict"},
                                                             {410, "Gone"},
                                                             {500, "Internal Server Error"}};
  for (const auto& [code, text] : kReasons) {
    if (code == status) return text;
  }
  return "Status";
}

// These statuses carry no body: 1xx, 204 and 304.
bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The reply's own headers come first, in its order. Each default below is added only when no
// header of that name (any case) was given, so a given Content-Type replaces application/json.
std::string head(const Reply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  const auto add = [&](std::string_view name, const std::string& value) {
    if (!find_header(reply.headers, name)) text.append(name).append(": ").append(value).append("\r\n");
  };
  // Bodyless statuses get neither Content-Type nor a length; a chunked reply gets
  // Transfer-Encoding instead of Content-Length.
  if (!has_no_body(reply.status)) {
    add("Content-Type", "application/json");
    if (reply.shape == Reply::Shape::chunked) {
      add("Transfer-Encoding", "chunked");
    } else {
      add("Content-Length", std::to_string(reply.body.size()));
    }
  }
  // Added for every status, matching the close that send_reply does after writing.
  add("Connection", "close");
  return text + "\r\n";
}

// A body of 20000 bytes becomes "4000\r\n", 16384 bytes and "\r\n", then "e20\r\n", 3616 bytes and
// "\r\n", then the last chunk "0\r\n\r\n". An empty body is only the last chunk.
std::string chunked(std::string_view body) {
  std::string text;
  char size[32];
  while (!body.empty()) {
    const std::string_view chunk = body.substr(0, kChunkSize);
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    text.append(size).append(chunk).append("\r\n");
    body.remove_prefix(chunk.size());
  }
  return text + "0\r\n\r\n";
}

}  // namespace

std::optional<Request> read_request(TlsStream& stream) {
  Input input(stream);
  const auto head_text = input.until("\r\n\r\n", kHeadLimit);
  if (!head_text) return std::nullopt;
  std::string_view rest = *head_text;
  // Splits the head into CRLF lines. The last line has no CRLF of its own, because until consumed
  // the blank line, so a missing CRLF simply ends the text.
  const auto next_line = [&rest] {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    return line;
  };

  Request request;
  const std::string_view request_line = next_line();
  // The method is before the first space, the target lies between the first and last spaces, and
  // the version after the last space is not checked; fewer than two spaces is malformed.
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.path = request_line.substr(first_space + 1, last_space - first_space - 1);
  while (!rest.empty()) {
    const std::string_view line = next_line();
    const std::size_t colon = line.find(':');
    // A header line needs a name before its colon; the value loses its surrounding spaces and
    // tabs.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }

  // The interim 100 Continue goes out before any body is read, since a client waiting for it may
  // otherwise hold its body back.
  const auto expect = request.header("Expect");
  if (expect && equal_ignoring_case(*expect, "100-continue") &&
      !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  // Chunked coding wins over Content-Length when both are present; with neither, the body stays
  // empty.
  const auto encoding = request.header("Transfer-Encoding");
  if (encoding && equal_ignoring_case(*encoding, "chunked")) {
    if (!read_chunked_body(input, request.body)) return std::nullopt;
  } else if (const auto length = request.header("Content-Length")) {
    const auto size = parse_size(*length, 10);
    if (!size || *size > kBodyLimit || !input.take(*size, request.body)) return std::nullopt;
  }
  return request;
}

void send_reply(TlsStream& stream, const Reply& reply) {
  // Only complete, cut_off and chunked reach the close below. Silent holds without writing,
  // stalled holds after its partial write, and a failed write returns without calling close.
  switch (reply.shape) {
    case Reply::Shape::silent:
      stream.hold();
      return;
    case Reply::Shape::complete:
      // A bodyless status drops any body the reply carries, in line with head omitting the length.
      if (!stream.write_all(head(reply) + (has_no_body(reply.status) ? "" : reply.body))) return;
      break;
    case Reply::Shape::cut_off:
      // substr clamps, so a sent_bytes past the body's size sends it whole, while Content-Length
      // still announces the full size.
      if (!stream.write_all(head(reply) + reply.body.substr(0, reply.sent_bytes))) return;
      break;
    case Reply::Shape::stalled:
      if (stream.write_all(head(reply) + reply.body.substr(0, reply.sent_bytes))) stream.hold();
      return;
    case Reply::Shape::chunked:
      if (!stream.write_all(head(reply) + chunked(reply.body))) return;
      break;
  }
  stream.close();
}

}  // namespace tidewell::testing
