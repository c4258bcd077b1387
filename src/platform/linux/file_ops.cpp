/*
 * Wraps POSIX file calls so that each failure becomes fail(errno) inside a SysResult or Result,
 * while create_folders and read_file add checks of their own. create_exclusive hands back a raw
 * descriptor that the caller owns: write_all, set_mode and sync act on it and close releases it,
 * whereas rename, remove and sync_folder work by path. system_file_ops returns one shared
 * instance, created on first use.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tidewell::platform {
namespace {

// Must run straight after the failing call, before anything else can change errno.
SysResult from_errno() { return fail(errno); }

}  // namespace

SysResult FileOps::create_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  // Walks the path one component at a time, so for "/a/b" it tries "/", "/a" and then "/a/b";
  // parts that exist give EEXIST and are passed over.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken bits away from a folder we made.
      if (::chmod(partial.c_str(), 0700) != 0) return from_errno();
      continue;
    }
    // Any other error, such as EACCES on a parent, stops the walk.
    if (errno != EEXIST) return from_errno();
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return from_errno();
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  // An existing folder that group or others can write to is narrowed to 0700; a folder that is
  // only readable by them is left as it is.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(folder.c_str(), 0700) != 0) return from_errno();
  return {};
}

Result<std::string, int> FileOps::read_file(const std::filesystem::path& path, std::size_t limit) {
  // Opening without waiting: a FIFO would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  // Closes the descriptor before failing, so every error return after the open releases it.
  auto give_up = [fd](int error) -> Result<std::string, int> {
    ::close(fd);
    return fail(error);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return give_up(errno);
  // A folder, FIFO or device opens without error but is still refused.
  if (!S_ISREG(st.st_mode)) return give_up(EINVAL);
  // Checked before reading: with limit 100, a 101-byte file gives EFBIG at once.
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return give_up(EFBIG);
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    // The file may grow while it is read: one byte past the limit is enough to tell.
    std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    ssize_t n = ::read(fd, buffer, wanted);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) return give_up(EFBIG);
  }
  ::close(fd);
  return content;
}

Result<int, int> FileOps::create_exclusive(const std::filesystem::path& path) {
  // O_EXCL makes any existing path, a link included, fail with EEXIST; the 0600 given here is
  // still cut by the umask, hence the fchmod.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno);
  if (::fchmod(fd, 0600) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail(error);
  }
  return fd;
}

SysResult FileOps::set_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return from_errno();
  return {};
}

SysResult FileOps::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno();
    }
    // A short write only advances past the bytes written, and the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult FileOps::sync(int fd) {
  if (::fsync(fd) != 0) return from_errno();
  return {};
}

SysResult FileOps::close(int fd) {
  if (::close(fd) != 0) return from_errno();
  return {};
}

SysResult FileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return from_errno();
  return {};
}

SysResult FileOps::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return from_errno();
  return {};
}

SysResult FileOps::sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return from_errno();
  int rc = ::fsync(fd);
  // errno is captured before close can change it.
  int error = errno;
  ::close(fd);
  if (rc != 0) return fail(error);
  return {};
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace tidewell::platform
