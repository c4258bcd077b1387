/*
 * Answers questions about paths on Linux: the kind of an entry with or without following a final
 * link, whether the file system holding a path is local or remote, a path's resolved absolute
 * form, and a bounded folder listing. file_system_kind first goes by statfs's type number. Only
 * for FUSE mounts, whose number says nothing of what lies behind them, it reads
 * /proc/self/mountinfo and passes it with the path's device numbers to fuse_file_system_kind,
 * which finds that mount's line and judges by its type and subtype. Each function taking a path
 * refuses one holding a NUL byte before any system call.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/linux/c_path.h"

namespace tidewell::platform {

std::optional<EntryKind> entry_kind(const std::string& path) {
  struct stat info {};
  // lstat describes a link itself, not its target; a missing entry or any error gives nullopt.
  if (has_nul(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return EntryKind::symbolic_link;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

std::optional<EntryKind> followed_entry_kind(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder reports folder, a dangling link gives nullopt and
  // symbolic_link is never returned.
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

FileSystemKind file_system_kind(const std::string& path) {
  struct statfs info {};
  if (has_nul(path) || ::statfs(path.c_str(), &info) != 0) return FileSystemKind::none;
  // Anything but FUSE is decided by its type number alone.
  if (info.f_type != FUSE_SUPER_MAGIC) return file_system_kind_of_type(static_cast<long>(info.f_type));
  struct stat entry {};
  // The path's st_dev picks the mount line whose third field holds the same major:minor.
  if (::stat(path.c_str(), &entry) != 0) return FileSystemKind::none;
  // A mountinfo that cannot be read yields empty text, and the lookup then answers remote.
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream mountinfo;
  mountinfo << file.rdbuf();
  return fuse_file_system_kind(mountinfo.str(), major(entry.st_dev), minor(entry.st_dev));
}

FileSystemKind fuse_file_system_kind(std::string_view mountinfo, unsigned device_major, unsigned device_minor) {
  // Block-backed, or local folders encrypted or laid over each other.
  static constexpr std::string_view kLocalSubtypes[] = {
      "ntfs-3g", "lowntfs-3g", "ntfs", "exfat",   "exfat-fuse", "fuse2fs",        "gocryptfs", "encfs",
      "cryfs",   "securefs",   "fuse-overlayfs", "mergerfs", "unionfs", "unionfs-fuse", "bindfs"};
  // Device 0 and 52 become "0:52", matching the text of the third field.
  const std::string device = std::to_string(device_major) + ":" + std::to_string(device_minor);
  while (!mountinfo.empty()) {
    // The last line may lack a newline; find then returns npos and the line runs to the end.
    const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));

    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE ..."; no field holds a
    // space (the system writes one as \040).
    std::vector<std::string_view> fields;
    // The <= keeps a trailing empty field, and two spaces in a row yield an empty field between
    // them.
    for (std::size_t start = 0; start <= line.size();) {
      const std::size_t space = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, space - start));
      start = space + 1;
    }
    if (fields.size() < 3 || fields[2] != device) continue;
    // The search starts after the device field because optional fields vary in number; the lone
    // "-" ends them and the type follows it.
    auto separator = std::find(fields.begin() + 3, fields.end(), "-");
    // A line for this device with no type after "-" counts as remote.
    if (separator == fields.end() || separator + 1 == fields.end()) return FileSystemKind::remote;
    const std::string_view type = *(separator + 1);
    // fuseblk is FUSE backed by a block device.
    if (type == "fuseblk") return FileSystemKind::local;
    if (!type.starts_with("fuse.")) return FileSystemKind::remote;
    // "fuse.ntfs-3g" gives subtype "ntfs-3g", which is listed and so local; "fuse.sshfs" gives
    // "sshfs", which is not and so remote.
    const std::string_view subtype = type.substr(5);
    for (std::string_view local : kLocalSubtypes) {
      if (subtype == local) return FileSystemKind::local;
    }
    return FileSystemKind::remote;
  }
  // No line for the device also counts as remote.
  return FileSystemKind::remote;
}

// The listed type numbers, FUSE among them, count as remote; every other number, including ones
// this switch does not know, counts as local.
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
  // realpath allocates the result when given a null buffer, and the unique_ptr releases it with
  // free on every path out.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    // errno from the failed realpath picks the failure kind; only ENOENT/ENOTDIR and EACCES/EPERM
    // are told apart.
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
  // The failure kind from resolve_path is dropped in favour of one message.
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
  // Stops once limit entries are collected and leaves the rest unread; a limit of 0 returns an
  // empty list without reading.
  while (entries.size() < limit) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop there
    std::string name(entry->d_name);
    // "." and ".." are skipped and never count toward the limit.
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
        // Looked up relative to the open folder's descriptor without following a link; if that
        // fails, the entry stays in the list with no kind.
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          listed.kind = S_ISLNK(info.st_mode)   ? EntryKind::symbolic_link
                        : S_ISDIR(info.st_mode) ? EntryKind::folder
                        : S_ISREG(info.st_mode) ? EntryKind::file
                                                : EntryKind::other;
        }
        break;
      }
      default:
        // FIFOs, sockets and devices are all reported as other.
        listed.kind = EntryKind::other;
        break;
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

}  // namespace tidewell::platform
