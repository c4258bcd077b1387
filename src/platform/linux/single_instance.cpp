#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace tidewell::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A later launch sends the request; the receiver answers once it has taken it.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
// The receiver reads at most this many bytes of one request, for at most this long.
constexpr std::size_t kRequestLimit = 16;
constexpr int kRequestReadMs = 1000;
// Between two tries while the receiver that holds the lock does not listen yet.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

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

std::string errno_text() { return std::strerror(errno); }

// A folder of this user alone: a real folder (not a link), owned by this
// user, that no one else may write to.
bool private_folder(const std::filesystem::path& folder) {
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

std::optional<std::filesystem::path> runtime_folder(std::string_view identifier, std::string& error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (private_folder(runtime)) return std::filesystem::path(runtime);
    error = std::string("the runtime folder ") + runtime + " is not private to this user";
    return std::nullopt;
  }
  std::filesystem::path folder =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder.string() + ": " + errno_text();
    return std::nullopt;
  }
  // Someone else may have made it first: only a real 0700 folder of ours will do.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0777) != 0700) {
    error = folder.string() + " is not a private folder of this user";
    return std::nullopt;
  }
  return folder;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

// Reads until `size` bytes, the end of the stream or `deadline`.
std::string read_some(int fd, std::size_t size, Clock::time_point deadline) {
  std::string text;
  while (text.size() < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !wait_readable(fd, static_cast<int>(left))) break;
    char buffer[kRequestLimit];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.back() == '\n') break;
  }
  return text;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct InstanceGuard::State {
  std::filesystem::path folder;
  Fd lock;
  Fd listener;
  Fd wake_read;  // closing `wake_write` ends the serving thread
  Fd wake_write;
  std::jthread thread;

  // Takes one connection: checks that it comes from this user, reads the
  // bounded request and answers it once `on_request` has run.
  void answer_one(const std::function<void()>& on_request) {
    Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.fd < 0) return;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
      return;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kRequestReadMs);
    if (read_some(peer.fd, kRequestLimit, deadline) != kRequest) return;
    on_request();
    send_all(peer.fd, kAnswer);
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() {
  state_->wake_write.reset();
  if (state_->thread.joinable()) state_->thread.join();
}

const std::filesystem::path& InstanceGuard::folder() const { return state_->folder; }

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
      if (p[0].revents != 0) state->answer_one(on_request);
    }
  });
}

InstanceClaim claim_single_instance(std::string_view identifier, std::chrono::milliseconds answer_limit) {
  InstanceClaim claim;
  auto folder = runtime_folder(identifier, claim.error);
  if (!folder) return claim;
  const std::filesystem::path lock_path = *folder / (std::string(identifier) + ".lock");
  const std::filesystem::path socket_path = *folder / (std::string(identifier) + ".socket");
  sockaddr_un address;
  if (!socket_address(socket_path, address)) {
    claim.error = "the socket path " + socket_path.string() + " is too long";
    return claim;
  }
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) {
    claim.error = "cannot open " + lock_path.string() + ": " + errno_text();
    return claim;
  }

  const auto deadline = Clock::now() + answer_limit;
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // The place is ours: a socket left by a receiver that ended goes.
      auto state = std::make_unique<InstanceGuard::State>();
      state->folder = *folder;
      state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ::unlink(socket_path.c_str());
      if (state->listener.fd < 0 ||
          ::bind(state->listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(state->listener.fd, 16) != 0) {
        claim.error = "cannot listen on " + socket_path.string() + ": " + errno_text();
        return claim;
      }
      state->lock = std::move(lock);
      claim.kind = InstanceClaim::Kind::first;
      claim.guard = std::make_unique<InstanceGuard>(std::move(state));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.error = "cannot lock " + lock_path.string() + ": " + errno_text();
      return claim;
    }
    // Another receiver holds the place; it may not listen yet.
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.fd >= 0 && ::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send_all(peer.fd, kRequest) && read_some(peer.fd, kAnswer.size(), deadline) == kAnswer) {
      claim.kind = InstanceClaim::Kind::answered;
      return claim;
    }
    if (Clock::now() >= deadline) {
      claim.kind = InstanceClaim::Kind::unanswered;
      return claim;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tidewell::platform
