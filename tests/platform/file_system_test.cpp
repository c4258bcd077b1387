/*
 * Tests the sorting of file systems into local, remote and none. file_system_kind_of_type decides
 * from a file-system type number alone; fuse_file_system_kind takes the text of a mount table in
 * mountinfo form plus a device's major and minor numbers, finds that device's line and judges it
 * by its type and subtype; file_system_kind looks up a real path and gives none when the lookup
 * fails.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::platform {
namespace {

// Network file systems and FUSE as a whole count as remote; disk, memory, overlay and pseudo file
// systems count as local. The name in each row only labels a failing case.
TEST(FileSystemKind, NetworkAndUserSpaceFileSystemsAreRemote) {
  struct Case {
    const char* name;
    long type;
    FileSystemKind expected;
  };
  const Case cases[] = {
      {"NFS", 0x6969, FileSystemKind::remote},
      {"SMB", 0x517B, FileSystemKind::remote},
      {"CIFS", 0xFF534D42, FileSystemKind::remote},
      {"SMB2", 0xFE534D42, FileSystemKind::remote},
      {"AFS", 0x5346414F, FileSystemKind::remote},
      {"kAFS", 0x6B414653, FileSystemKind::remote},
      {"Coda", 0x73757245, FileSystemKind::remote},
      {"NCP", 0x564C, FileSystemKind::remote},
      {"9P", 0x01021997, FileSystemKind::remote},
      {"Ceph", 0x00C36400, FileSystemKind::remote},
      {"FUSE", 0x65735546, FileSystemKind::remote},
      {"ext4", 0xEF53, FileSystemKind::local},
      {"btrfs", 0x9123683E, FileSystemKind::local},
      {"xfs", 0x58465342, FileSystemKind::local},
      {"tmpfs", 0x01021994, FileSystemKind::local},
      {"overlayfs", 0x794C7630, FileSystemKind::local},
      {"vfat", 0x4D44, FileSystemKind::local},
      {"iso9660", 0x9660, FileSystemKind::local},
      {"proc", 0x9FA0, FileSystemKind::local},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_system_kind_of_type(c.type), c.expected) << c.name;
  }
}

TEST(FileSystemKind, AFuseFileSystemIsLocalOnlyWhenItsSubtypeIsBlockBackedOrLocal) {
  // Mounts of other devices around the one asked about (0:51), one of them local.
  const std::string around =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
      "40 22 0:50 / /media/usb rw,nosuid,nodev,relatime shared:200 - fuseblk /dev/sdb1 rw,user_id=0,group_id=0\n";
  struct Case {
    std::string line;
    FileSystemKind expected;
  };
  // Block-backed fuseblk and subtypes such as ntfs-3g, exfat-fuse, gocryptfs, encfs, cryfs,
  // fuse-overlayfs, mergerfs and bindfs are local; sshfs, rclone, s3fs, davfs2, smbnetfs,
  // gvfsd-fuse and plain fuse are remote. The subtype must match whole ("gocryptfs-but-not" is
  // remote), an empty subtype is remote, a line without the " - " separator is remote, 0:510 must
  // not match 0:51 by prefix, and no matching line at all gives remote. The first line also
  // carries an escaped space in its mount point.
  const Case cases[] = {
      {"41 22 0:51 / /media/a/USB\\040DRIVE rw,nosuid,nodev,relatime shared:201 - fuseblk /dev/sdc1 "
       "rw,user_id=1000,group_id=1000,default_permissions,allow_other,blksize=4096",
       FileSystemKind::local},
      {"41 22 0:51 / /mnt/win rw,relatime - fuse.ntfs-3g /dev/sdc2 rw,user_id=0", FileSystemKind::local},
      {"41 22 0:51 / /mnt/card rw,relatime - fuse.exfat-fuse /dev/mmcblk0p1 rw", FileSystemKind::local},
      {"41 22 0:51 / /home/a/Private rw,nosuid,nodev,relatime shared:7 master:3 - fuse.gocryptfs "
       "/home/a/.cipher rw,user_id=1000",
       FileSystemKind::local},
      {"41 22 0:51 / /home/a/Secret rw,relatime - fuse.encfs encfs rw,user_id=1000", FileSystemKind::local},
      {"41 22 0:51 / /home/a/Vault rw,relatime - fuse.cryfs cryfs@/home/a/.vault rw", FileSystemKind::local},
      {"41 22 0:51 / /var/lib/containers/merged rw - fuse.fuse-overlayfs fuse-overlayfs rw",
       FileSystemKind::local},
      {"41 22 0:51 / /srv/pool rw,relatime - fuse.mergerfs disk1:disk2 rw", FileSystemKind::local},
      {"41 22 0:51 / /home/a/code rw,relatime - fuse.bindfs /srv/code rw", FileSystemKind::local},
      {"41 22 0:51 / /home/a/server rw,nosuid,nodev,relatime - fuse.sshfs a@host:/srv rw,user_id=1000",
       FileSystemKind::remote},
      {"41 22 0:51 / /home/a/drive rw,nosuid,nodev,relatime - fuse.rclone gdrive: rw,user_id=1000",
       FileSystemKind::remote},
      {"41 22 0:51 / /mnt/bucket rw - fuse.s3fs s3fs rw", FileSystemKind::remote},
      {"41 22 0:51 / /mnt/dav rw - fuse.davfs2 https://dav.example/ rw", FileSystemKind::remote},
      {"41 22 0:51 / /mnt/dav rw - fuse https://dav.example/ rw", FileSystemKind::remote},
      {"41 22 0:51 / /home/a/smb rw - fuse.smbnetfs smbnetfs rw", FileSystemKind::remote},
      {"41 22 0:51 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw", FileSystemKind::remote},
      {"41 22 0:51 / /mnt/x rw - fuse.gocryptfs-but-not /x rw", FileSystemKind::remote},
      {"41 22 0:51 / /mnt/x rw - fuse. none rw", FileSystemKind::remote},
      {"41 22 0:51 / /mnt/x rw shared:9 fuseblk", FileSystemKind::remote},
      {"41 22 0:510 / /mnt/usb rw - fuseblk /dev/sdd1 rw", FileSystemKind::remote},
      {"", FileSystemKind::remote},
  };
  for (const auto& c : cases) {
    // Each line is tried both after and before the surrounding mounts, so the answer cannot depend
    // on where the line sits.
    EXPECT_EQ(fuse_file_system_kind(around + c.line + "\n", 0, 51), c.expected) << c.line;
    EXPECT_EQ(fuse_file_system_kind(c.line + "\n" + around, 0, 51), c.expected) << c.line << " (first)";
  }
  EXPECT_EQ(fuse_file_system_kind(around, 0, 50), FileSystemKind::local);
  // Dropping the final newline checks that the last line of the table is still read.
  EXPECT_EQ(fuse_file_system_kind(around.substr(0, around.size() - 1), 0, 50), FileSystemKind::local);
}

TEST(FileSystemKind, APathThatCannotBeLookedUpHasNone) {
  // A missing folder, an empty string and a path with an embedded NUL (built with an explicit
  // length of 5) all give none rather than an error.
  EXPECT_EQ(file_system_kind("/tidewell-no-such-folder/x"), FileSystemKind::none);
  EXPECT_EQ(file_system_kind(""), FileSystemKind::none);
  EXPECT_EQ(file_system_kind(std::string("/\0tmp", 5)), FileSystemKind::none);
}

}  // namespace
}  // namespace tidewell::platform
