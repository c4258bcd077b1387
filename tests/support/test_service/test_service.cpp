#include "support/test_service/test_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/test_service/certificates.h"
#include "support/test_service/default_replies.h"
#include "support/test_service/http_wire.h"
#include "support/test_service/tls_stream.h"

namespace tidewell::testing {

namespace {

// One CA per test process: every TestService's certificate is signed by it.
const Identity& shared_ca() {
  // A function-local static is built once, on first use, even when several threads ask for it at
  // the same time.
  static const Identity ca = make_certificate_authority("Tidewell Test CA");
  return ca;
}

void check_service(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test service: ") + what);
}

using Route = std::pair<std::string, std::string>;

}  // namespace

struct TestService::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int stop_read = -1;  // readable once the service stops; every wait watches it
  int stop_write = -1;
  int port = 0;
  std::string ca_pem;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was logged, or the service is stopping
  bool stopping = false;
  // Per route, queued handlers are used once each, in order, while `handlers` are reused for every
  // matching request.
  std::map<Route, std::deque<Handler>> queued;
  std::map<Route, Handler> handlers;
  std::deque<Handler> queued_default;
  Handler default_handler;
  std::vector<Request> log;

  // done is set under the mutex once serve returns, so the acceptor can join and erase finished
  // threads.
  struct Connection {
    std::thread thread;
    bool done = false;
  };
  // A list, so the reference each connection thread holds to its own entry stays valid while other
  // entries are added and erased.
  std::list<Connection> connections;
  std::thread acceptor;

  void start();
  void stop();
  void accept_connections();
  void serve(int socket);
  Reply choose(const Request& request);
  bool pause(std::chrono::milliseconds delay);
};

void TestService::State::start() {
  const Identity& ca = shared_ca();
  ca_pem = ca.certificate_pem();
  const Identity server = make_loopback_server_identity(ca);

  context = SSL_CTX_new(TLS_server_method());
  check_service(context != nullptr, "cannot make a TLS context");
  // TLS 1.2 is the lowest version offered, and the key must match the certificate.
  check_service(SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(context, server.certificate.get()) == 1 &&
            SSL_CTX_use_PrivateKey(context, server.key.get()) == 1 && SSL_CTX_check_private_key(context) == 1,
        "cannot load the server certificate");

  int pipe_fds[2];
  check_service(::pipe2(pipe_fds, O_CLOEXEC) == 0, "cannot make the stop pipe");
  stop_read = pipe_fds[0];
  stop_write = pipe_fds[1];

  // Non-blocking, so an accept that finds no connection after poll fails at once and the loop
  // polls again.
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  check_service(listener >= 0, "cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads back the one chosen.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  check_service(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 64) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0,
        "cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  // The thread starts last, after every member it uses has been set.
  acceptor = std::thread([this] { accept_connections(); });
}

// Also runs after a failed start, so each step tolerates what was never made: descriptors still at
// -1, no acceptor thread, and a null context, which SSL_CTX_free ignores.
void TestService::State::stop() {
  {
    std::lock_guard lock(mutex);
    // Set under the lock so that a pause checking its predicate cannot miss it between the check
    // and the wait.
    stopping = true;
  }
  changed.notify_all();
  if (stop_write >= 0) {
    // One byte makes the pipe readable, which ends the acceptor's poll; the same descriptor is
    // handed to every TlsStream.
    [[maybe_unused]] const ssize_t written = ::write(stop_write, "x", 1);
  }
  // The acceptor is joined first, so the connection list no longer changes while it is walked
  // without the lock.
  if (acceptor.joinable()) acceptor.join();
  for (Connection& connection : connections) connection.thread.join();
  for (int fd : {listener, stop_read, stop_write}) {
    if (fd >= 0) ::close(fd);
  }
  SSL_CTX_free(context);
}

void TestService::State::accept_connections() {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    // A signal interrupting poll retries the poll; any other poll error, or the stop pipe becoming
    // readable, ends accepting.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return;
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) continue;

    std::lock_guard lock(mutex);
    // Finished connection threads are joined and removed before each new one is added, so the list
    // never grows with threads that have already ended.
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections.erase(it);
    }
    Connection& connection = connections.emplace_back();
    // The thread is assigned while the mutex is held, and the thread takes the mutex before
    // marking done, so the acceptor cannot see done and join before the entry is complete.
    connection.thread = std::thread([this, socket, &connection] {
      serve(socket);
      std::lock_guard done_lock(mutex);
      connection.done = true;
    });
  }
}

void TestService::State::serve(int socket) {
  // A write to a connection the client closed fails with EPIPE instead of
  // ending the test program; the signal stays pending on this thread only.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  try {
    // The stream gets the stop pipe as well as the socket; this is the descriptor every wait
    // watches.
    TlsStream stream(context, socket, stop_read);
    if (!stream.handshake()) return;
    std::optional<Request> request = read_request(stream);
    if (!request) return;
    {
      std::lock_guard lock(mutex);
      // The request is logged before choose runs, so a handler already sees its own request in
      // requests(); waiters are woken after the lock is released.
      log.push_back(*request);
    }
    changed.notify_all();
    const Reply reply = choose(*request);
    // A stop during the delay ends the connection without a reply.
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    send_reply(stream, reply);
  } catch (const std::exception&) {
    // The connection ends without a reply; the client sees it closed.
  }
}

// The order is: the route's queued handlers, the route's handler, the queued defaults, then the
// default handler. Queued ones are moved out and used once; stored ones are copied. The call
// happens after the lock is released, so a handler may call the service without deadlock.
Reply TestService::State::choose(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    const Route route{request.method, request.path};
    if (auto it = queued.find(route); it != queued.end() && !it->second.empty()) {
      handler = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto found = handlers.find(route); found != handlers.end()) {
      handler = found->second;
    } else if (!queued_default.empty()) {
      handler = std::move(queued_default.front());
      queued_default.pop_front();
    } else {
      handler = default_handler;
    }
  }
  // An empty handler, meaning none was set, falls back to the built-in default_reply.
  if (!handler) return default_reply(request);
  try {
    return handler(request);
  } catch (...) {
    return Reply::json(500, R"({"error":{"message":"The test handler failed."}})");
  }
}

bool TestService::State::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex);
  // wait_for with a predicate returns true when stopping became true; negated, true means the
  // whole delay passed and the reply should go out.
  return !changed.wait_for(lock, delay, [this] { return stopping; });
}

TestService::TestService() : state_(std::make_unique<State>()) {
  try {
    // If start throws, stop releases whatever start made before the exception is passed on, since
    // the destructor does not run for a constructor that throws.
    state_->start();
  } catch (...) {
    state_->stop();
    throw;
  }
}

TestService::~TestService() { state_->stop(); }

std::string TestService::root() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

int TestService::port() const { return state_->port; }

const std::string& TestService::ca_pem() const { return state_->ca_pem; }

// Makes a new CA on each call, and that CA signed no server here.
std::string TestService::unrelated_ca_pem() {
  return make_certificate_authority("Unrelated Test CA").certificate_pem();
}

void TestService::queue(std::string method, std::string path, Reply reply) {
  // The Reply is stored inside the handler and returned as a copy, even though the queue uses the
  // handler only once.
  queue(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

void TestService::queue(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->queued[{std::move(method), std::move(path)}].push_back(std::move(handler));
}

void TestService::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestService::queue_default(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued_default.push_back([reply = std::move(reply)](const Request&) { return reply; });
}

void TestService::handle_default(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->default_handler = std::move(handler);
}

std::vector<Request> TestService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<Request> TestService::requests_to(std::string_view method, std::string_view path) const {
  std::vector<Request> matching;
  // requests() copies the log under the lock, so filtering runs unlocked and can move out of the
  // copy.
  for (Request& request : requests()) {
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

bool TestService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([count](const std::vector<Request>& log) { return log.size() >= count; }, limit);
}

bool TestService::wait_until(const std::function<bool(const std::vector<Request>&)>& done,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before waiting, so a condition that already holds returns true even
  // with a zero limit.
  return state_->changed.wait_for(lock, limit, [&] { return done(state_->log); });
}

}  // namespace tidewell::testing
