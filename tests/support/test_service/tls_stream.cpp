/*
 * Runs one accepted socket as an OpenSSL server session. Every SSL call goes through run(), which
 * retries after wait() has polled the socket together with the stop descriptor. A failure, a
 * timeout or a stop each end the operation with false. The constructor owns the socket from its
 * first line, and both its failure path and the destructor close it.
 */
#include "support/test_service/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace tidewell::testing {

TlsStream::TlsStream(SSL_CTX* context, int socket, int stop_fd) : socket_(socket), stop_fd_(stop_fd) {
  ssl_ = SSL_new(context);
  // SSL_free accepts null, so one cleanup covers both failures. The socket is closed here because
  // the destructor never runs when the constructor throws.
  if (ssl_ == nullptr || SSL_set_fd(ssl_, socket_) != 1) {
    SSL_free(ssl_);
    ::close(socket_);
    throw std::runtime_error("test service: cannot start TLS on a connection");
  }
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
  ::close(socket_);
}

bool TlsStream::wait(short events, int timeout_ms) {
  pollfd fds[2] = {{socket_, events, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A stop event wins even when the socket is ready as well. A timeout (0) or any error other
    // than EINTR also returns false.
    if (ready <= 0 || fds[1].revents != 0) return false;
    return true;
  }
}

// Runs one OpenSSL call until it completes, waiting whenever it needs the socket.
template <class Operation>
int TlsStream::run(Operation operation) {
  for (;;) {
    // SSL_get_error reads this thread's error queue, so entries left by an earlier call must be
    // cleared or they could decide this call's error.
    ERR_clear_error();
    const int result = operation();
    if (result > 0) return result;
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && wait(POLLIN)) continue;
    if (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT)) continue;
    ERR_clear_error();
    return -1;
  }
}

bool TlsStream::handshake() {
  return run([&] { return SSL_accept(ssl_); }) > 0;
}

bool TlsStream::read_some(std::string& into) {
  char buffer[16384];
  const int read = run([&] { return SSL_read(ssl_, buffer, sizeof buffer); });
  if (read <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(read));
  return true;
}

bool TlsStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so a view longer than INT_MAX / 2 bytes is sent over several
    // calls, each advancing by the count it reports.
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX / 2));
    const int written = run([&] { return SSL_write(ssl_, bytes.data(), size); });
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void TlsStream::hold() {
  std::string ignored;
  while (read_some(ignored)) ignored.clear();
}

void TlsStream::close() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
  ::shutdown(socket_, SHUT_WR);
  char buffer[4096];
  // Bounded: a client that keeps the connection open only delays this thread's end.
  while (wait(POLLIN, 5000) && ::recv(socket_, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace tidewell::testing
