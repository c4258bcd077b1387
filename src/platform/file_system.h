#pragma once
// Looking at paths on the local file system: what a path names, which file
// system holds it, and where it really leads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace tidewell::platform {

// What a path names when a symbolic link at its end is not followed.
enum class EntryKind { folder, file, symbolic_link, other };

// The kind of entry `path` names; a symbolic link is reported as one, never
// as what it points to. Links on the way to the last name are followed, and
// a "/" at the end of the path makes the system follow the last one too, so
// callers that care pass the path without it. Nothing when the entry cannot
// be looked up (missing, access denied, a NUL byte in the path, ...).
std::optional<EntryKind> entry_kind(const std::string& path);

// The kind of entry `path` leads to, every symbolic link followed: a
// folder, a regular file or something else. Nothing when it cannot be
// looked up (missing, a dangling link, access denied, ...).
std::optional<EntryKind> followed_entry_kind(const std::string& path);

// Where the file system that holds a path lives. `none` stands for a path
// whose file system cannot be asked at all (missing, access denied, ...).
enum class FileSystemKind { local, remote, none };

// The kind of the file system holding `path` (links followed). A FUSE file
// system is as fuse_file_system_kind finds it in /proc/self/mountinfo.
FileSystemKind file_system_kind(const std::string& path);

// The kind for a file system type number as statfs reports it: network
// file systems (NFS, SMB/CIFS/SMB2, AFS, Coda, NCP, 9P, Ceph) and FUSE are
// remote, every other type is local.
FileSystemKind file_system_kind_of_type(long statfs_type);

// The kind of the FUSE file system of device `device_major`:`device_minor`,
// by its line in `mountinfo` (the text of /proc/self/mountinfo): local when
// it is backed by a block device ("fuseblk", NTFS, exFAT, ext2/3/4) or
// encrypts or overlays local folders (gocryptfs, EncFS, CryFS, securefs,
// fuse-overlayfs, mergerfs, unionfs, bindfs); remote for every other
// subtype (sshfs, rclone, s3fs, davfs2, smbnetfs, ...), for none and
// without a line.
FileSystemKind fuse_file_system_kind(std::string_view mountinfo, unsigned device_major, unsigned device_minor);

// Why the system could not look at a path: the path (or a folder on its
// way) does not exist, access was refused, or anything else.
enum class AccessFailure { missing, denied, other };

// The absolute path `path` leads to with every symbolic link, "." and ".."
// resolved and no "/" at the end, or why it could not be resolved.
Result<std::string, AccessFailure> resolve_path(const std::string& path);

// The absolute path `path` leads to with every symbolic link, "." and ".."
// resolved and no "/" at the end. Fails when some part of it is missing or
// cannot be looked up.
Result<std::string> canonical_path(const std::string& path);

// One entry of a folder as the listing reports it, links not followed.
// No kind when the entry could not be looked at.
struct FolderEntry {
  std::string name;
  std::optional<EntryKind> kind;
};

// The first `limit` entries of a folder in the order the system lists them,
// "." and ".." left out. Nothing when the folder cannot be listed.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path, std::size_t limit);

}  // namespace tidewell::platform
