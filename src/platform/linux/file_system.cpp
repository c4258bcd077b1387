#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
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

Result<std::string, AccessFailure> resolve_path(const std::string& path) {
  if (has_nul(path)) return fail(AccessFailure::other);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return fail(AccessFailure::missing);
      case EACCES:
      case EPERM:
        return fail(AccessFailure::denied);
      default:
        return fail(AccessFailure::other);
    }
  }
  return std::string(resolved.get());
}

Result<std::string> canonical_path(const std::string& path) {
  auto resolved = resolve_path(path);
  if (!resolved) return fail("The path could not be resolved.");
  return std::move(*resolved);
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path, std::size_t limit) {
  if (has_nul(path)) return std::nullopt;
  struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  std::unique_ptr<DIR, CloseFolder> folder(::opendir(path.c_str()));
  if (!folder) return std::nullopt;
  std::vector<FolderEntry> entries;
  while (entries.size() < limit) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop there
    std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry listed{name, std::nullopt};
    switch (entry->d_type) {
      case DT_DIR:
        listed.kind = EntryKind::folder;
        break;
      case DT_REG:
        listed.kind = EntryKind::file;
        break;
      case DT_LNK:
        listed.kind = EntryKind::symbolic_link;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a separate look.
        struct stat info {};
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          listed.kind = S_ISLNK(info.st_mode)   ? EntryKind::symbolic_link
                        : S_ISDIR(info.st_mode) ? EntryKind::folder
                        : S_ISREG(info.st_mode) ? EntryKind::file
                                                : EntryKind::other;
        }
        break;
      }
      default:
        listed.kind = EntryKind::other;
        break;
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

}  // namespace tidewell::platform
