#include "platform/file_system.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <memory>

namespace tidewell::platform {
namespace {

// A path with a NUL byte would reach the system cut short, naming another
// entry than the caller meant.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

std::optional<EntryKind> entry_kind(const std::string& path) {
  struct stat info {};
  if (has_nul(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return EntryKind::symbolic_link;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

std::optional<EntryKind> followed_entry_kind(const std::string& path) {
  struct stat info {};
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

FileSystemKind file_system_kind(const std::string& path) {
  struct statfs info {};
  if (has_nul(path) || ::statfs(path.c_str(), &info) != 0) return FileSystemKind::none;
  return file_system_kind_of_type(static_cast<long>(info.f_type));
}

FileSystemKind file_system_kind_of_type(long statfs_type) {
  switch (statfs_type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
      return FileSystemKind::remote;
    default:
      return FileSystemKind::local;
  }
}

Result<std::string> canonical_path(const std::string& path) {
  if (has_nul(path)) return fail("The path could not be resolved.");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail("The path could not be resolved.");
  return std::string(resolved.get());
}

}  // namespace tidewell::platform
