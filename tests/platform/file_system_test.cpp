#include "platform/file_system.h"

#include <gtest/gtest.h>

namespace tidewell::platform {
namespace {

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

TEST(FileSystemKind, APathThatCannotBeLookedUpHasNone) {
  EXPECT_EQ(file_system_kind("/tidewell-no-such-folder/x"), FileSystemKind::none);
  EXPECT_EQ(file_system_kind(""), FileSystemKind::none);
  EXPECT_EQ(file_system_kind(std::string("/\0tmp", 5)), FileSystemKind::none);
}

}  // namespace
}  // namespace tidewell::platform
