#pragma once
// The real file operations, one of which a test can make fail (CI runs as
// root, where permissions cannot). The switches may be flipped while another
// thread uses the operations.

#include <atomic>
#include <cerrno>

#include "platform/file_ops.h"

namespace tidewell::testing {

class FailingFileOps : public platform::FileOps {
 public:
  std::atomic<bool> fail_create = false;
  std::atomic<bool> fail_write = false;  // after half of the bytes reached the file
  std::atomic<bool> fail_sync = false;
  std::atomic<bool> fail_close = false;  // after the descriptor was closed
  std::atomic<bool> fail_rename = false;

  Result<int, int> create_exclusive(const std::filesystem::path& path) override {
    if (fail_create) return fail(EACCES);
    return FileOps::create_exclusive(path);
  }
  platform::SysResult write_all(int fd, std::string_view bytes) override {
    if (fail_write) {
      // Part of the text reaches the file before the disk fills up.
      (void)FileOps::write_all(fd, bytes.substr(0, bytes.size() / 2));
      return fail(ENOSPC);
    }
    return FileOps::write_all(fd, bytes);
  }
  platform::SysResult sync(int fd) override {
    if (fail_sync) return fail(EIO);
    return FileOps::sync(fd);
  }
  platform::SysResult close(int fd) override {
    auto closed = FileOps::close(fd);
    if (fail_close) return fail(EIO);
    return closed;
  }
  platform::SysResult rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (fail_rename) return fail(EXDEV);
    return FileOps::rename(from, to);
  }
};

}  // namespace tidewell::testing
