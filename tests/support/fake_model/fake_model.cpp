/*
 * Serves scripted HTTP replies on a loopback TCP port. An acceptor thread waits on the listening
 * socket and starts one thread per connection; that thread reads one request, logs it, takes the
 * next queued reply for its path under the shared mutex and writes it back. The eventfd `wake` is
 * polled next to every socket, so signalling it in the destructor ends the acceptor, unfinished
 * reads and held streams together. Tests queue replies and read the log through the same mutex.
 * `changed` wakes callers of wait_for_requests each time a request is logged.
 */
#include "support/fake_model/fake_model.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tidewell::testing {

namespace {

// ASCII-only lowercasing, enough for comparing header names: "Content-Length" becomes
// "content-length", and bytes outside A-Z pass through unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reason phrase for the status line; any status not listed, such as 500, gets "Error".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    default:
      return "Error";
  }
}

// Retries after signal interruptions. On any other error, or a send of zero bytes, it stops
// silently, so a client that left early only loses the rest of its reply. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE in the test process.
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits until `fd` can be read or `wake` is signalled; false on the wake.
bool wait_readable(int fd, int wake) {
  // Polls with no timeout. The wake is checked before the socket, so once the service ends a
  // pending read is abandoned even if bytes are waiting.
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The eventfd is never read, so once written it stays readable, and every later wait_readable
    // in any thread returns false at once.
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Reads one request with a Content-Length body; nothing when the connection
// ends first.
std::optional<ModelRequest> read_request(int fd, int wake) {
  std::string data;
  char buffer[65536];
  std::size_t header_end;
  // Gathers bytes until the blank line that ends the headers. Bytes already past it are the start
  // of the body and are kept for the body loop below.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(fd, wake)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ModelRequest request;
  // For "POST /v1/responses HTTP/1.1" the method is "POST", and the path runs from after the first
  // space to the second: "/v1/responses". Any query string stays part of the path.
  std::size_t line_end = data.find("\r\n");
  std::string first = data.substr(0, line_end);
  auto space = first.find(' ');
  request.method = first.substr(0, space);
  request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
  std::size_t length = 0;
  // Walks the header lines between the request line and header_end. Lines without a colon are
  // skipped and values lose leading spaces. A Content-Length header, matched case-insensitively,
  // sets how much body to read; without one the length stays 0.
  for (std::size_t pos = line_end + 2; pos < header_end;) {
    std::size_t end = data.find("\r\n", pos);
    std::string line = data.substr(pos, end - pos);
    pos = end + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    if (lower(line.substr(0, colon)) == "content-length") length = std::stoul(value);
  }
  std::string body = data.substr(header_end + 4);
  // Reads until the declared length has arrived. With Content-Length 10 and 4 body bytes read
  // together with the headers, it waits for 6 more.
  while (body.size() < length) {
    if (!wait_readable(fd, wake)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes beyond the declared length are dropped, since each connection answers only one request.
  request.body = body.substr(0, length);
  return request;
}

void send_reply(int fd, int wake, const ModelReply& reply) {
  // Non-streamed replies carry a Content-Length, so the client knows where the body ends before
  // the connection closes.
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (!reply.streamed) {
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
            "\r\nConnection: close\r\n\r\n";
    send_all(fd, head + reply.body);
    return;
  }
  // The body runs until the connection closes.
  head += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  std::string events;
  for (const auto& event : reply.events) {
    // Each event is named by its "type" member, or "message" when it has none. Its data line is
    // the compact dump of the whole object, type included.
    events += "event: " + event.value("type", std::string("message")) + "\ndata: " + event.dump() + "\n\n";
  }
  send_all(fd, head + events);
  if (reply.hold) {
    // Until the client goes (its end readable or closed) or the service ends.
    char ignored[4096];
    // Anything the client sends is discarded. recv returning 0 (the client closed) or failing ends
    // the hold, and so does the wake firing.
    while (wait_readable(fd, wake)) {
      ssize_t n = ::recv(fd, ignored, sizeof ignored, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  }
}

// Fixed token counts placed in the completed event; the total is the sum of input and output.
nlohmann::json usage() {
  return {{"input_tokens", 1},
          {"input_tokens_details", nullptr},
          {"output_tokens", 1},
          {"output_tokens_details", nullptr},
          {"total_tokens", 2}};
}

// Wraps one output item in the three events of a finished response: created, the item done at
// output index 0, and completed with usage. Every reply uses the same response id.
ModelReply one_item(const nlohmann::json& item) {
  return ModelReply::stream({
      {{"type", "response.created"}, {"response", {{"id", "resp_1"}}}},
      {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}},
      {{"type", "response.completed"}, {"response", {{"id", "resp_1"}, {"usage", usage()}}}},
  });
}

}  // namespace

// Parses without exceptions. A body that fails to parse gives nlohmann's discarded value, which
// is_discarded() tells apart, instead of throwing.
nlohmann::json ModelRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

// A streamed reply with status 200 and these events; `hold` keeps the connection open after the
// events are sent.
ModelReply ModelReply::stream(std::vector<nlohmann::json> events, bool hold) {
  ModelReply reply;
  reply.events = std::move(events);
  reply.hold = hold;
  return reply;
}

// Clearing `streamed` makes send_reply write `body` with a Content-Length instead of events.
ModelReply ModelReply::error(int status, std::string body) {
  ModelReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.streamed = false;
  return reply;
}

namespace responses {

ModelReply message(const std::string& text) {
  return one_item({{"type", "message"},
                   {"role", "assistant"},
                   {"id", "msg_1"},
                   {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", nlohmann::json::array()}}}}});
}

// The arguments travel as a compact JSON string. The item id is the call id prefixed with "fc_",
// so call id "c1" gives id "fc_c1".
ModelReply function_call(const std::string& call_id, const std::string& name, const nlohmann::json& arguments) {
  return one_item({{"type", "function_call"},
                   {"id", "fc_" + call_id},
                   {"call_id", call_id},
                   {"name", name},
                   {"arguments", arguments.dump()}});
}

// Sends only the created event and holds, so the client waits for a completion that never comes,
// until it disconnects or the service ends.
ModelReply held() { return ModelReply::stream({{{"type", "response.created"}, {"response", {{"id", "resp_1"}}}}}, true); }

}  // namespace responses

// Everything the threads share. It lives on the heap, so the references the threads capture point
// at one fixed place; `mutex` guards log, replies and connections.
struct FakeModelService::State {
  int listener = -1;
  int wake = -1;  // an eventfd: signalled when the service ends
  int port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ModelRequest> log;
  std::map<std::string, std::deque<ModelReply>> replies;
  std::vector<std::jthread> connections;  // guarded by mutex
  std::jthread acceptor;

  // Runs on its own connection thread. The request is logged and the reply chosen under one lock,
  // so a waiter woken by `changed` finds the request already logged. The send happens after
  // unlocking, so a held stream does not block other connections or the test.
  void answer(int fd) {
    auto request = read_request(fd, wake);
    if (request) {
      std::optional<ModelReply> reply;
      {
        std::lock_guard<std::mutex> guard(mutex);
        log.push_back(*request);
        if (request->method == "POST") {
          // operator[] makes an empty queue for a path seen for the first time, which then falls
          // through to the 500 reply.
          auto& queued = replies[request->path];
          if (!queued.empty()) {
            reply = std::move(queued.front());
            queued.pop_front();
          } else {
            reply = ModelReply::error(500, R"({"error":{"message":"no scripted reply"}})");
          }
        } else {
          reply = ModelReply::error(404, R"({"error":{"message":"not found"}})");
        }
      }
      // Notified after the lock is released, so woken waiters can take it at once.
      changed.notify_all();
      send_reply(fd, wake, *reply);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // Runs on the acceptor thread until the wake fires; a failed accept is retried rather than
  // ending the loop. Each connection thread is kept in `connections` until the destructor joins
  // them all.
  void accept_all() {
    for (;;) {
      if (!wait_readable(listener, wake)) return;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> guard(mutex);
      connections.emplace_back([this, fd] { answer(fd); });
    }
  }
};

FakeModelService::FakeModelService() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  s.wake = ::eventfd(0, EFD_CLOEXEC);
  if (s.listener < 0 || s.wake < 0) throw std::runtime_error("fake model: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.listener, 64) != 0) {
    throw std::runtime_error("fake model: cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &size);
  s.port = ntohs(address.sin_port);
  s.acceptor = std::jthread([&s] { s.accept_all(); });
}

// Signals the wake first so the acceptor and every connection thread leave their polls. Joining
// the acceptor next means no connection thread can be added later. The threads are then moved out
// under the lock and joined without holding it, and the fds are closed only after every thread is
// gone.
FakeModelService::~FakeModelService() {
  State& s = *state_;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wake, &one, sizeof one);
  s.acceptor.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    connections = std::move(s.connections);
  }
  connections.clear();  // joins
  ::close(s.listener);
  ::close(s.wake);
}

int FakeModelService::port() const { return state_->port; }

// The URL ends in /v1, so the paths given to queue include that prefix, as in "/v1/responses".
std::string FakeModelService::base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/v1"; }

// Replies for one path are answered first in, first out. The key is the exact request path, query
// included.
void FakeModelService::queue(std::string path, ModelReply reply) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->replies[std::move(path)].push_back(std::move(reply));
}

std::vector<ModelRequest> FakeModelService::requests() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->log;
}

// Filters a copy of the log, so requests that arrive later do not change the result.
std::vector<ModelRequest> FakeModelService::requests_to(const std::string& path) const {
  std::vector<ModelRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// The predicate recounts the log under the lock each time `changed` fires, which happens after
// every logged request. It is also checked before the first wait, so requests that arrived earlier
// count.
bool FakeModelService::wait_for_requests(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& request : state_->log) seen += request.path == path ? 1 : 0;
    return seen >= count;
  });
}

}  // namespace tidewell::testing
