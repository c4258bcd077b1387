/*
 * Checks that replace_file writes its target through a temporary file beside it. It also checks
 * that is_temporary_file_of recognises only names made of a dot, the target's file name, a
 * lowercase ".tmp" and six letters or digits. Finally, it checks that remove_temporary_files_of
 * deletes only regular files with such names. WatchedFileOps passes each call to the real FileOps,
 * records every exclusive create and can fail the rename on request. This lets a test see where
 * temporary files went and whether a failed replacement leaves one behind.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using tidewell::testing::folder_entries;
using tidewell::testing::TempFolder;
using tidewell::testing::write_whole_file;

// The real operations, keeping the name of each file made and failing the
// rename when asked to.
class WatchedFileOps final : public FileOps {
 public:
  // The path is recorded before delegating, so it is kept even if the real create fails.
  Result<int, int> create_exclusive(const fs::path& path) override {
    made.push_back(path);
    return FileOps::create_exclusive(path);
  }
  SysResult rename(const fs::path& from, const fs::path& to) override {
    // The rename fails before anything is renamed, so replace_file must deal with the temporary
    // file it already wrote.
    if (fail_rename) return fail(EIO);
    return FileOps::rename(from, to);
  }

  // Every path given to create_exclusive, in call order.
  std::vector<fs::path> made;
  bool fail_rename = false;
};

// Each replacement, one succeeding and one failing, must make exactly one temporary file in the
// target's folder under a recognised name. After the failed rename only the target may remain.
TEST(ReplaceFile, ItsTemporaryFileIsNamedAfterTheTarget) {
  TempFolder temp;
  WatchedFileOps files;
  ASSERT_TRUE(replace_file(temp / "tidewell-receiver", "new", 0755, files));
  files.fail_rename = true;
  ASSERT_FALSE(replace_file(temp / "tidewell-receiver", "newer", 0755, files));
  ASSERT_EQ(files.made.size(), 2u);
  for (const fs::path& made : files.made) {
    EXPECT_EQ(made.parent_path(), temp.path());
    EXPECT_TRUE(is_temporary_file_of(temp / "tidewell-receiver", made.filename().native())) << made;
  }
  // Two calls in a row must not reuse a temporary name.
  EXPECT_NE(files.made[0], files.made[1]);
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"tidewell-receiver"});
}

TEST(ReplaceFile, OnlyItsOwnTemporaryNamesAreRecognised) {
  const fs::path target = "/opt/app/tidewell-receiver";
  // Only the exact pattern counts: a leading dot, the target's own file name without its folder, a
  // lowercase ".tmp", then exactly six letters or digits.
  const std::pair<std::string, bool> cases[] = {
      {".tidewell-receiver.tmpAb12Cd", true},
      {".tidewell-receiver.tmpzzzzzz", true},
      {".tidewell-receiver.tmp000000", true},
      {".tidewell-receiver.tmpAb12C", false},
      {".tidewell-receiver.tmpAb12Cde", false},
      {".tidewell-receiver.tmpAb-2Cd", false},
      {".tidewell-receiver.tmpAb.2Cd", false},
      {"tidewell-receiver.tmpAb12Cd", false},
      {".tidewell-receiver.TMPAb12Cd", false},
      {".receiver.json.tmpAb12Cd", false},
      {".tmpAb12Cd", false},
      {"tidewell-receiver", false},
      {"", false},
  };
  for (const auto& [name, recognised] : cases) EXPECT_EQ(is_temporary_file_of(target, name), recognised) << name;

  // A long name counts by its first 64 bytes.
  const std::string long_name(100, 'n');
  // For a 100-byte target name, the temporary name uses only its first 64 bytes, so the full name
  // plus the suffix is rejected.
  EXPECT_TRUE(is_temporary_file_of("/x/" + long_name, "." + long_name.substr(0, 64) + ".tmpAb12Cd"));
  EXPECT_FALSE(is_temporary_file_of("/x/" + long_name, "." + long_name + ".tmpAb12Cd"));
}

// The target, unrelated names, a five-character suffix, and a folder and a link with matching
// names must all survive.
TEST(ReplaceFile, LeftoversBesideTheTargetGoAndNothingElse) {
  TempFolder temp;
  const fs::path target = temp / "tidewell-receiver";
  write_whole_file(target, "program");
  for (const char* name : {".tidewell-receiver.tmpAb12Cd", ".tidewell-receiver.tmpXy34Zw"}) {
    write_whole_file(temp / name, "half a program");
  }
  // Names that are not the target's leftovers, and entries that are no files.
  for (const char* name : {".tmpAb12Cd", ".receiver.json.tmpAb12Cd", ".tidewell-receiver.tmpAb12", "other"}) {
    write_whole_file(temp / name, "someone else's");
  }
  fs::create_directory(temp / ".tidewell-receiver.tmpFolder");
  // The link points at a regular file, so keeping it shows that the entry itself is judged, not
  // the file it points to.
  fs::create_symlink(temp / "other", temp / ".tidewell-receiver.tmpLinked");

  remove_temporary_files_of(target, system_file_ops());
  EXPECT_EQ(folder_entries(temp.path()),
            (std::vector<std::string>{".receiver.json.tmpAb12Cd", ".tidewell-receiver.tmpAb12",
                                      ".tidewell-receiver.tmpFolder", ".tidewell-receiver.tmpLinked", ".tmpAb12Cd",
                                      "other", "tidewell-receiver"}));
  // Cleaning up leftovers must not touch the target's content.
  EXPECT_EQ(tidewell::testing::read_whole_file(target), "program");

  // A folder that cannot be listed is left alone.
  remove_temporary_files_of(temp / "missing/tidewell-receiver", system_file_ops());
}

}  // namespace
}  // namespace tidewell::platform
