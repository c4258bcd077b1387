#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace tidewell::platform {

// The guard's state, declared in the header, holds these, so they are named
// rather than local to this file.
namespace instance_guard_parts {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int fd) : fd(fd) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd = std::exchange(other.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The socket's address: its path, or, when that is too long for an address,
// the same file reached through the open folder.
struct SocketPlace {
  Fd folder;
  std::string name;
  sockaddr_un address{};
};

}  // namespace instance_guard_parts

namespace {

using instance_guard_parts::Fd;
using instance_guard_parts::SocketPlace;

using Clock = std::chrono::steady_clock;

// A later launch sends the request; the receiver answers once it has taken
// it, or tells why it could not start.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::string_view kRefusal = "failed ";
// The receiver reads at most this many bytes of one request, for at most this long.
constexpr std::size_t kRequestLimit = 16;
constexpr auto kRequestRead = std::chrono::milliseconds(1000);
// A later launch reads at most this many bytes of an answer.
constexpr std::size_t kAnswerLimit = 1024;
// Between two tries while the receiver that holds the lock does not listen yet.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

std::string errno_text() { return std::strerror(errno); }

bool set_address(SocketPlace& place, const std::string& path) {
  std::memset(&place.address, 0, sizeof place.address);
  place.address.sun_family = AF_UNIX;
  if (path.size() >= sizeof place.address.sun_path) return false;
  std::memcpy(place.address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool socket_place(const std::filesystem::path& folder, std::string name, SocketPlace& place) {
  place.name = std::move(name);
  place.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (place.folder.fd < 0) return false;
  return set_address(place, (folder / place.name).string()) ||
         set_address(place, "/proc/self/fd/" + std::to_string(place.folder.fd) + "/" + place.name);
}

Clock::duration left_until(Clock::time_point deadline) {
  return std::max(Clock::duration::zero(), deadline - Clock::now());
}

int poll_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(left_until(deadline)).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` on `fd` until `deadline`.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, poll_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 && Clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads until `size` bytes, a line's end, the end of the stream or `deadline`.
std::string read_line(int fd, std::size_t size, Clock::time_point deadline) {
  std::string text;
  while (text.size() < size) {
    if (!wait_for(fd, POLLIN, deadline)) break;
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - text.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.back() == '\n') break;
  }
  return text;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// A connection to the running receiver, made without ever blocking past
// `deadline`; none while it does not listen (yet) or its queue is full.
Fd connect_to(const SocketPlace& place, Clock::time_point deadline) {
  Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (peer.fd < 0) return {};
  if (::connect(peer.fd, reinterpret_cast<const sockaddr*>(&place.address), sizeof place.address) != 0) {
    if (errno != EINPROGRESS || !wait_for(peer.fd, POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  }
  if (!peer_is_this_user(peer.fd)) return {};
  return peer;
}

}  // namespace

struct InstanceGuard::State {
  SocketPlace place;
  Fd lock;
  Fd listener;
  Fd wake_read;  // closing `wake_write` ends the serving thread
  Fd wake_write;
  std::jthread thread;

  // Takes one waiting connection of this user; none when none waits.
  Fd take_one() {
    for (;;) {
      Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (peer.fd < 0) return {};
      if (peer_is_this_user(peer.fd)) return peer;
    }
  }

  // Reads the bounded request and answers it once `on_request` has run.
  static void answer(Fd peer, const std::function<void()>& on_request) {
    if (read_line(peer.fd, kRequestLimit, Clock::now() + kRequestRead) != kRequest) return;
    on_request();
    send_all(peer.fd, kAnswer, Clock::now() + kRequestRead);
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() {
  state_->wake_write.reset();
  if (state_->thread.joinable()) state_->thread.join();
}

void InstanceGuard::serve(std::function<void()> on_request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  state_->wake_read = Fd(pipe_fds[0]);
  state_->wake_write = Fd(pipe_fds[1]);
  State* state = state_.get();
  state_->thread = std::jthread([state, on_request = std::move(on_request)] {
    for (;;) {
      pollfd p[2] = {{state->listener.fd, POLLIN, 0}, {state->wake_read.fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents != 0) {
        if (Fd peer = state->take_one(); peer.fd >= 0) State::answer(std::move(peer), on_request);
      }
    }
  });
}

void InstanceGuard::refuse(std::string_view sentence) {
  std::string answer = std::string(kRefusal);
  for (char c : sentence.substr(0, kAnswerLimit - kRefusal.size() - 1)) answer += c == '\n' ? ' ' : c;
  answer += '\n';
  // The answer fits the socket's buffer: a launch that reads nothing cannot hold this up.
  for (Fd peer = state_->take_one(); peer.fd >= 0; peer = state_->take_one()) {
    send_all(peer.fd, answer, Clock::now());
  }
}

InstanceClaim claim_single_instance(const std::filesystem::path& folder, std::string_view name,
                                    std::chrono::milliseconds answer_limit) {
  const auto deadline = Clock::now() + answer_limit;
  InstanceClaim claim;
  const std::filesystem::path lock_path = folder / (std::string(name) + ".lock");
  SocketPlace place;
  if (!socket_place(folder, std::string(name) + ".socket", place)) {
    claim.error = "cannot use the folder " + folder.string() + ": " + errno_text();
    return claim;
  }
  Fd lock(::openat(place.folder.fd, lock_path.filename().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st;
  if (lock.fd < 0 || ::fstat(lock.fd, &st) != 0) {
    claim.error = "cannot open " + lock_path.string() + ": " + errno_text();
    return claim;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    claim.error = lock_path.string() + " is not a file of this user";
    return claim;
  }

  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // The place is ours: a socket left by a receiver that ended goes.
      auto state = std::make_unique<InstanceGuard::State>();
      state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::unlinkat(place.folder.fd, place.name.c_str(), 0);
      if (state->listener.fd < 0 ||
          ::bind(state->listener.fd, reinterpret_cast<sockaddr*>(&place.address), sizeof place.address) != 0 ||
          ::listen(state->listener.fd, 16) != 0) {
        claim.error = "cannot listen on " + (folder / place.name).string() + ": " + errno_text();
        return claim;
      }
      state->place = std::move(place);
      state->lock = std::move(lock);
      claim.kind = InstanceClaim::Kind::first;
      claim.guard = std::make_unique<InstanceGuard>(std::move(state));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.error = "cannot lock " + lock_path.string() + ": " + errno_text();
      return claim;
    }
    // Another receiver holds the place; it may not listen yet, or still be
    // loading its state, or have ended since.
    if (Fd peer = connect_to(place, deadline); peer.fd >= 0 && send_all(peer.fd, kRequest, deadline)) {
      const std::string answer = read_line(peer.fd, kAnswerLimit, deadline);
      if (answer == kAnswer) {
        claim.kind = InstanceClaim::Kind::answered;
        return claim;
      }
      if (answer.starts_with(kRefusal) && answer.ends_with('\n')) {
        claim.kind = InstanceClaim::Kind::refused;
        claim.error = answer.substr(kRefusal.size(), answer.size() - kRefusal.size() - 1);
        return claim;
      }
    }
    if (Clock::now() >= deadline) {
      claim.kind = InstanceClaim::Kind::unanswered;
      return claim;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, left_until(deadline)));
  }
}

}  // namespace tidewell::platform
