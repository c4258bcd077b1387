#pragma once
// One accepted TLS connection of the loopback test service. The socket is
// non-blocking and every wait also watches the service's stop descriptor, so
// no read, write or hold outlasts the service.

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::testing {

class TlsStream {
 public:
  // Takes over `socket`; `stop_fd` becomes readable when the service stops.
  TlsStream(SSL_CTX* context, int socket, int stop_fd);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool handshake();
  // Appends what arrives next to `into`; false on close, failure or stop.
  bool read_some(std::string& into);
  bool write_all(std::string_view bytes);
  // Waits until the client closes the connection or the service stops.
  void hold();
  // Sends close_notify and the end of the stream, then waits briefly for the
  // client to close, so unread bytes never turn the close into a reset.
  void close();

 private:
  bool wait(short events, int timeout_ms = -1);
  template <class Operation>
  int run(Operation operation);

  SSL* ssl_ = nullptr;
  int socket_;
  int stop_fd_;
};

}  // namespace tidewell::testing
