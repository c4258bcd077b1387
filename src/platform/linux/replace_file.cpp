/*
 * Replaces a file by writing a hidden, randomly named file in the same folder, syncing and closing
 * it, and renaming it over the target. The same naming rule lets is_temporary_file_of recognise
 * what an interrupted replacement left behind, and remove_temporary_files_of deletes those files.
 */
#include "platform/replace_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "platform/random.h"

namespace tidewell::platform {
namespace {

constexpr int kTemporaryNameAttempts = 64;
constexpr std::size_t kTargetNameBytes = 64;
constexpr std::size_t kRandomChars = 6;
// Far more than a folder beside a program or a settings file holds.
constexpr std::size_t kFolderEntriesLooked = 4096;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// "." and the target's name (its first 64 bytes) and ".tmp".
std::string temporary_prefix(const std::filesystem::path& target) {
  // For "/opt/app/tool" this gives ".tool.tmp"; a longer file name is cut to its first 64 bytes.
  return "." + target.filename().native().substr(0, kTargetNameBytes) + ".tmp";
}

// The prefix and six random letters or digits.
std::string temporary_name(const std::filesystem::path& target) {
  std::string name = temporary_prefix(target);
  const std::size_t size = name.size() + kRandomChars;
  // Each round draws 16 bytes and skips those of 248 or more, so a round can fall short and
  // another is drawn.
  while (name.size() < size) {
    std::array<std::uint8_t, 16> bytes;
    fill_random(std::as_writable_bytes(std::span(bytes)));
    for (std::uint8_t b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps every letter equally likely.
      if (b < 248 && name.size() < size) name += kAlphabet[b % kAlphabet.size()];
    }
  }
  return name;
}

}  // namespace

Result<void, ReplaceStep> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       unsigned mode, FileOps& files) {
  const std::filesystem::path folder = target.parent_path();

  std::filesystem::path temporary;
  int fd = -1;
  // A name clash (EEXIST) draws a new name, up to 64 times; any other creation error stops at
  // once.
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = folder / temporary_name(target);
    auto created = files.create_exclusive(temporary);
    if (created) {
      fd = *created;
    } else if (created.error() != EEXIST) {
      break;
    }
  }
  if (fd < 0) return fail(ReplaceStep::create);

  // Closes and deletes the new file, then answers the failed step.
  auto abandon = [&](ReplaceStep step, bool open) -> Result<void, ReplaceStep> {
    if (open) (void)files.close(fd);
    (void)files.remove(temporary);
    return fail(step);
  };

  if (mode != 0600 && !files.set_mode(fd, mode)) return abandon(ReplaceStep::create, true);
  if (!files.write_all(fd, bytes)) return abandon(ReplaceStep::write, true);
  if (!files.sync(fd)) return abandon(ReplaceStep::sync, true);
  // After a failed close the descriptor is not closed again; the file is only removed.
  if (!files.close(fd)) return abandon(ReplaceStep::close, false);
  // The target is touched only by this rename, after the data is synced, so a failure at any
  // earlier step leaves it as it was.
  if (!files.rename(temporary, target)) return abandon(ReplaceStep::rename, false);
  (void)files.sync_folder(folder);
  return {};
}

bool is_earlier_temporary_name(std::string_view name) {
  constexpr std::string_view kEarlierPrefix = ".tmp";
  // Matches only ".tmp" followed by six alphabet characters, such as ".tmpAb12Cd", with no target
  // name in it.
  return name.size() == kEarlierPrefix.size() + kRandomChars && name.starts_with(kEarlierPrefix) &&
         name.find_first_not_of(kAlphabet, kEarlierPrefix.size()) == std::string_view::npos;
}

bool is_temporary_file_of(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = temporary_prefix(target);
  // For target "tool", ".tool.tmpQ9x2Lk" matches, while the bare prefix or seven trailing
  // characters fail the length test.
  if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

void remove_temporary_files_of(const std::filesystem::path& target, FileOps& files) {
  const std::filesystem::path folder = target.parent_path();
  auto entries = list_folder(folder, kFolderEntriesLooked);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == EntryKind::file && is_temporary_file_of(target, entry.name)) {
      (void)files.remove(folder / entry.name);
    }
  }
}

}  // namespace tidewell::platform
