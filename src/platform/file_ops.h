#pragma once
// The file operations the state file needs, behind an interface so tests can
// make one of them fail (CI runs as root, where permissions cannot).

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace tidewell::platform {

// A failed system call: its errno value.
using SysResult = Result<void, int>;

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates `folder` and its missing parents with mode 0700; an existing
  // folder is fine, but when others than its owner may write to `folder`
  // itself, it is set to 0700.
  virtual SysResult create_folders(const std::filesystem::path& folder);
  // The whole content of a regular file (links followed) of at most `limit`
  // bytes. ENOENT when it is missing, EINVAL when it is no regular file
  // (a FIFO, a device, a folder), EFBIG when it holds more than `limit`.
  // Never waits for a writer.
  virtual Result<std::string, int> read_file(const std::filesystem::path& path, std::size_t limit);
  // Creates a new file with mode 0600 whatever the umask; EEXIST when the
  // name is taken. Answers the open descriptor.
  virtual Result<int, int> create_exclusive(const std::filesystem::path& path);
  // Sets an open file's permission bits, whatever the umask.
  virtual SysResult set_mode(int fd, unsigned mode);
  virtual SysResult write_all(int fd, std::string_view bytes);
  // Forces the file's data to the disk.
  virtual SysResult sync(int fd);
  virtual SysResult close(int fd);
  // Moves `from` over `to` in one step.
  virtual SysResult rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual SysResult remove(const std::filesystem::path& path);
  // Forces a folder's entries (a rename into it) to the disk.
  virtual SysResult sync_folder(const std::filesystem::path& folder);
};

// The real operations of this system.
FileOps& system_file_ops();

}  // namespace tidewell::platform
