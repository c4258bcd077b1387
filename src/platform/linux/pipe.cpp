/*
 * Wraps pipe descriptors in a reader and a writer that work without blocking. Each call tries the
 * descriptor first. On EAGAIN it waits through wait_ready on that descriptor and its wake
 * descriptor until data or room appears or the stop token fires. Each object owns both descriptors
 * and closes them when destroyed.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/wait_ready.h"

namespace tidewell::platform {

using linux_impl::error_text;
using linux_impl::Ready;
using linux_impl::wait_ready;

namespace {

void make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

PipeReader::PipeReader(int descriptor, int wake) : fd_(descriptor), wake_(wake) {
  make_non_blocking(fd_);
}

PipeReader::~PipeReader() {
  ::close(fd_);
  ::close(wake_);
}

Result<std::optional<std::size_t>> PipeReader::read(std::span<char> buffer, std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // A count of zero is end of file and is passed on as is; nullopt only ever means a stop.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(error_text(errno));
    auto ready = wait_ready(fd_, POLLIN, wake_, stop);
    if (!ready.ok()) return ready.failure();
    if (*ready == Ready::stopped) return std::nullopt;
  }
}

PipeWriter::PipeWriter(int descriptor, int wake) : fd_(descriptor), wake_(wake) {
  make_non_blocking(fd_);
}

PipeWriter::~PipeWriter() {
  ::close(fd_);
  ::close(wake_);
}

Result<bool> PipeWriter::write_all(std::string_view bytes, std::stop_token stop) {
  while (!bytes.empty()) {
    if (stop.stop_requested()) return false;
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      // A short write drops only the bytes already taken, and the loop sends the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(error_text(errno));
    auto ready = wait_ready(fd_, POLLOUT, wake_, stop);
    if (!ready.ok()) return ready.failure();
    // A stop while waiting answers false and leaves the remaining bytes unsent.
    if (*ready == Ready::stopped) return false;
  }
  return true;
}

}  // namespace tidewell::platform
