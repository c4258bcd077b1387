/*
 * Waits on one descriptor with poll, also watching the caller's eventfd, which a stop_callback
 * writes to when a stop is requested so that poll returns at once. The loop checks the stop first,
 * then readiness of `fd`, and times out only once the deadline has truly passed. A failed poll
 * gives the system's error text.
 */
#include "platform/linux/wait_ready.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tidewell::platform::linux_impl {

int make_wake_descriptor() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

std::string error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer, to `buffer` or to a static string, and its text is
  // copied into the std::string before `buffer` goes away.
  return strerror_r(error_number, buffer, sizeof buffer);
}

Result<Ready> wait_ready(int fd, short events, int wake, std::stop_token stop,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  Result<Ready> result = Ready::ready;
  {
    // If stop was already requested, the callback runs here at once; otherwise it runs on the
    // thread that requests the stop.
    std::stop_callback on_stop(stop, [wake] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    });
    for (;;) {
      if (stop.stop_requested()) {
        result = Ready::stopped;
        break;
      }
      int timeout = -1;
      if (deadline) {
        // Rounding up means 0.4 ms left waits 1 ms instead of spinning with 0; waits longer than
        // 60000 ms are capped and the loop polls again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timeout = 0;
        } else {
          timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
        }
      }
      pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = fail(error_text(errno));
        break;
      }
      if (fds[0].revents != 0) {
        result = Ready::ready;
        break;
      }
      if (fds[1].revents != 0) continue;  // the stop check above decides
      // A poll that timed out at the 60 s cap before the deadline goes round again.
      if (n == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
        result = Ready::timed_out;
        break;
      }
    }
  }
  // The callback is gone now; clear a wake-up it may have left behind.
  std::uint64_t count;
  // With a nonblocking eventfd such as make_wake_descriptor's, this returns at once when no
  // wake-up is pending.
  [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
  return result;
}

}  // namespace tidewell::platform::linux_impl
