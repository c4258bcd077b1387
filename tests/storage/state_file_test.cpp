/*
 * Tests how receiver settings are located, read and written on disk. settings_file_path creates
 * the settings folder with owner-only modes and names receiver.json inside it. load_persisted
 * returns defaults only for a missing file and refuses whatever else it cannot read or parse,
 * leaving it untouched. save_persisted goes through injectable file operations, so each step can
 * be made to fail, and the previous file must survive every failure with no temporary file left.
 * remove_unfinished_saves deletes only regular files with a save's temporary name, and
 * default_settings_folder follows XDG_CONFIG_HOME and HOME.
 */
#include "storage/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "failing_file_ops.h"
#include "temp_folder.h"

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;
using testing::FailingFileOps;
using testing::folder_entries;
using testing::read_whole_file;
using testing::TempFolder;
using testing::write_whole_file;


// The default state with a chosen name and a pending claim, so a saved file differs from the
// defaults.
model::Persisted some_state(std::string name) {
  model::Persisted s = model::default_persisted();
  s.config.name = std::move(name);
  s.pending_claim = "claim-1";
  return s;
}

TEST(StateFile, FirstStartCreatesTheFolderAndWritesOnlyOnSave) {
  TempFolder temp;
  const fs::path folder = temp / "config/com.tidewell.receiver";
  // A umask of 0277 would clear the owner's write and search bits. owner_all on both folders
  // therefore shows the modes are set explicitly. The umask is restored right after the call, so
  // later steps run as usual.
  const mode_t umask_before = ::umask(0277);  // the modes must not depend on the umask
  auto path = settings_file_path(folder);
  ::umask(umask_before);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, folder / "receiver.json");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // The parent folder created on the way is owner-only as well.
  EXPECT_EQ(fs::status(temp / "config").permissions(), fs::perms::owner_all);

  auto loaded = load_persisted(*path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // A missing file loads as the defaults and writes nothing; the folder stays empty until a save.
  EXPECT_EQ(*loaded, model::default_persisted());
  EXPECT_TRUE(folder_entries(folder).empty());

  const model::Persisted state = some_state("Desk");
  ASSERT_TRUE(save_persisted(*path, state).ok());
  std::string expected;
  // The file must hold exactly the encoder's output and be mode 0600, with no temporary file
  // beside it.
  ASSERT_TRUE(model::write_persisted(state, expected).ok());
  EXPECT_EQ(read_whole_file(*path), expected);
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"receiver.json"});

  auto again = load_persisted(*path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, state);
}

TEST(StateFile, AFolderInPlaceOfTheFileIsNeitherReadNorReplaced) {
  TempFolder temp;
  const fs::path path = temp / "receiver.json";
  // A directory named like the file: both load and save fail, and the directory stays in place.
  fs::create_directory(path);

  auto loaded = load_persisted(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Cannot read receiver settings.");

  auto saved = save_persisted(path, some_state("x"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Cannot replace receiver settings.");
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"receiver.json"});
}

TEST(StateFile, DamagedFilesAreRefusedAndLeftAlone) {
  TempFolder temp;
  const fs::path path = temp / "receiver.json";
  // Three damaged inputs: empty, an object with bytes before it, and a cut-off object. Each is
  // refused with the damaged sentence, and its bytes stay unchanged.
  for (std::string bytes : {std::string(""), std::string("\xEF\xBB\xBF{\"config\":null}"), std::string("{")}) {
    write_whole_file(path, bytes);
    auto loaded = load_persisted(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Receiver settings are damaged. Restore them before receiving tasks.");
    EXPECT_EQ(read_whole_file(path), bytes);
  }
}

TEST(StateFile, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile) {
  TempFolder temp;
  const fs::path path = temp / "receiver.json";
  ASSERT_TRUE(save_persisted(path, some_state("before")).ok());
  const std::string before = read_whole_file(path);

  model::Persisted unencodable = some_state("after");
  // A workspace path with a byte that is not valid UTF-8 makes encoding fail. This differs from
  // the name and report texts, which the later test shows are saved with U+FFFD.
  unencodable.config.workspaces.push_back({"w", "W", "/home/caf\xE9"});

  struct Case {
    const char* expected;
    std::function<void(FailingFileOps&)> arrange;
    model::Persisted state;
  };
  // Each case fails one step of the save. A failed create gives "Cannot save", and a failed close
  // gives the same "Cannot flush" as a failed sync.
  const Case cases[] = {
      {"Cannot encode receiver settings.", [](FailingFileOps&) {}, unencodable},
      {"Cannot write receiver settings.", [](FailingFileOps& f) { f.fail_write = true; }, some_state("after")},
      {"Cannot flush receiver settings.", [](FailingFileOps& f) { f.fail_sync = true; }, some_state("after")},
      {"Cannot save receiver settings.", [](FailingFileOps& f) { f.fail_create = true; }, some_state("after")},
      {"Cannot flush receiver settings.", [](FailingFileOps& f) { f.fail_close = true; }, some_state("after")},
      {"Cannot replace receiver settings.", [](FailingFileOps& f) { f.fail_rename = true; }, some_state("after")},
  };
  for (const auto& c : cases) {
    // A fresh FailingFileOps per case, so only the one arranged failure applies. Afterwards the
    // earlier file must be byte-identical, and the folder must hold only receiver.json, so the
    // temporary file was removed.
    FailingFileOps files;
    c.arrange(files);
    auto saved = save_persisted(path, c.state, files);
    ASSERT_FALSE(saved.ok()) << c.expected;
    EXPECT_EQ(saved.error(), c.expected);
    EXPECT_EQ(read_whole_file(path), before) << c.expected;
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"receiver.json"}) << c.expected;
  }
}

TEST(StateFile, AStrayTemporaryFileIsNeitherReadNorRemoved) {
  TempFolder temp;
  const fs::path path = temp / "receiver.json";
  // A leftover with a temporary-file name is ignored by both save and load. Clearing such files is
  // left to remove_unfinished_saves.
  write_whole_file(temp / ".tmpAb12Cd", "half a state");
  ASSERT_TRUE(save_persisted(path, some_state("one")).ok());
  auto loaded = load_persisted(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->config.name, "one");
  EXPECT_EQ(folder_entries(temp.path()), (std::vector<std::string>{".tmpAb12Cd", "receiver.json"}));
  EXPECT_EQ(read_whole_file(temp / ".tmpAb12Cd"), "half a state");
}

TEST(StateFile, TheStartRemovesOnlyTheTemporaryFilesOfUnfinishedSaves) {
  TempFolder temp;
  const fs::path folder = temp / "settings";
  const fs::path path = *settings_file_path(folder);
  ASSERT_TRUE(save_persisted(path, some_state("kept")).ok());
  const std::string saved = read_whole_file(path);
  // The names that get removed: ".tmp" followed by exactly six letters or digits, of either case.
  for (const char* name : {".tmpAb12Cd", ".tmp000000", ".tmpzzZZ99"}) write_whole_file(folder / name, saved);
  // Names a save never gives, and a folder and a link of a save's name.
  const std::vector<std::string> others = {".tmpAb12C", ".tmpAb12Cde", ".tmpAb-2Cd", ".TMPAb12Cd", "tmpAb12Cdx",
                                           "notes.txt"};
  // Each kept name breaks that pattern in one way: five or seven characters after ".tmp", a
  // hyphen, upper-case "TMP", no leading dot, or an unrelated name.
  for (const auto& name : others) write_whole_file(folder / name, "theirs");
  // A directory and a symlink with matching names are kept, since only regular files are removed;
  // the link's target is untouched.
  fs::create_directory(folder / ".tmpFolder");
  write_whole_file(temp / "elsewhere", "theirs");
  fs::create_symlink(temp / "elsewhere", folder / ".tmpLink00");

  remove_unfinished_saves(folder);

  std::vector<std::string> left = others;
  left.insert(left.end(), {".tmpFolder", ".tmpLink00", "receiver.json"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folder_entries(folder), left);
  EXPECT_EQ(read_whole_file(path), saved);
  EXPECT_EQ(read_whole_file(temp / "elsewhere"), "theirs");
  // A folder that cannot be listed is left as it is.
  remove_unfinished_saves(temp / "missing");
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(StateFile, OnlyAMissingFileStartsFromDefaults) {
  TempFolder temp;
  // A settings "folder" that is really a file: the state file cannot be looked at.
  write_whole_file(temp / "settings", "");
  // With "settings" a regular file, the lookup fails with an error other than not-found (ENOTDIR
  // on POSIX). It is reported rather than treated as missing and loaded as defaults.
  auto loaded = load_persisted(temp / "settings/receiver.json");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Cannot read receiver settings.");

  // A link loop.
  fs::create_symlink(temp / "loop", temp / "loop");
  // A symlink to itself cannot be resolved (ELOOP), so it too is an error, not defaults.
  auto looped = load_persisted(temp / "loop");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "Cannot read receiver settings.");
}

// Only a regular file of at most 64 MiB is read, and nothing waits for a
// writer; what is refused is left as it was.
TEST(StateFile, AnythingButASmallRegularFileCannotBeRead) {
  TempFolder temp;
  const fs::path fifo = temp / "fifo/receiver.json";
  fs::create_directory(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears; the test only finishes if
  // load never waits on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = temp / "device/receiver.json";
  fs::create_directory(device.parent_path());
  // A link to /dev/zero: the target is not a regular file, and reading it would never end.
  fs::create_symlink("/dev/zero", device);
  const fs::path big = temp / "big/receiver.json";
  fs::create_directory(big.parent_path());
  write_whole_file(big, "{}");
  // resize_file pads with zero bytes. This file is 65 MiB, over the limit, while the next one is
  // exactly 64 MiB.
  fs::resize_file(big, 65 * 1024 * 1024);
  const fs::path limit = temp / "limit/receiver.json";
  fs::create_directory(limit.parent_path());
  write_whole_file(limit, "{}");
  fs::resize_file(limit, 64 * 1024 * 1024);

  for (const fs::path& path : {fifo, device, big}) {
    auto loaded = load_persisted(path);
    ASSERT_FALSE(loaded.ok()) << path;
    EXPECT_EQ(loaded.error(), "Cannot read receiver settings.") << path;
  }
  // The refused paths keep their type and size.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_EQ(fs::file_size(big), 65u * 1024 * 1024);
  // Exactly 64 MiB is read (and is no state).
  EXPECT_EQ(load_persisted(limit).error(), "Receiver settings are damaged. Restore them before receiving tasks.");
}

TEST(StateFile, ASettingsFolderOthersMayWriteToIsTightened) {
  TempFolder temp;
  const fs::path open_folder = temp / "open";
  const fs::path readable_folder = temp / "readable";
  fs::create_directory(open_folder);
  fs::create_directory(readable_folder);
  // One folder is set to 0777, the other to 0755. Only the first, which group and others can
  // write, is narrowed, and it becomes 0700; 0755 stays as it was.
  fs::permissions(open_folder, fs::perms::all);
  fs::permissions(readable_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(settings_file_path(open_folder).ok());
  ASSERT_TRUE(settings_file_path(readable_folder).ok());
  EXPECT_EQ(fs::status(open_folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(readable_folder).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

// Texts that are not UTF-8 are saved with U+FFFD in their place, so the next
// start reads what was saved instead of calling it damaged.
TEST(StateFile, TextsThatAreNotUtf8LoadBackWithReplacementCharacters) {
  TempFolder temp;
  const fs::path path = temp / "receiver.json";
  model::Persisted state = some_state("Caf\xE9");  // Latin-1
  // The report's fourth field is its error text, and its 0xFF byte is replaced with U+FFFD as
  // well.
  state.pending_report = model::Report{"claim", "failed", "", std::string("disk \xFF full")};
  ASSERT_TRUE(save_persisted(path, state).ok());
  auto loaded = load_persisted(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->config.name, "Caf\uFFFD");
  ASSERT_TRUE(loaded->pending_report);
  EXPECT_EQ(loaded->pending_report->error, "disk \uFFFD full");
}

TEST(StateFile, AFolderThatCannotBeCreatedIsReported) {
  TempFolder temp;
  write_whole_file(temp / "file", "");
  // The folder's parent is a regular file, so creating the folder fails with this sentence.
  auto path = settings_file_path(temp / "file/com.tidewell.receiver");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Cannot create receiver settings folder.");
}

}  // namespace
}  // namespace tidewell::storage

namespace tidewell::storage {
namespace {

TEST(StateFile, LivesInTheUsersConfigurationFolder) {
  // The values are copied into strings, because a later setenv may overwrite the memory getenv
  // returned.
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  std::string config = saved_config ? saved_config : "";
  std::string home = saved_home ? saved_home : "";

  ::setenv("HOME", "/home/ana", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(default_settings_folder(), std::filesystem::path("/xdg/config/com.tidewell.receiver"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(default_settings_folder(), std::filesystem::path("/home/ana/.config/com.tidewell.receiver"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(default_settings_folder(), std::filesystem::path("/home/ana/.config/com.tidewell.receiver"));

  // HOME is restored or removed as before. XDG_CONFIG_HOME is already unset here, so it only needs
  // setting back if it had a value.
  saved_home ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
  if (saved_config) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace tidewell::storage
