#pragma once
// Reading a folder's entries one at a time, and reading small files, both
// without following a symbolic link.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace tidewell::platform {

// The entries of one open folder, in the order the file system keeps them.
// "." and ".." are left out. Holds one open descriptor until destroyed;
// the folders inside are opened relative to it, so a walk from folder to
// folder never follows a symbolic link on the way.
class FolderListing {
 public:
  // What one step of the listing gave.
  enum class Step {
    entry,   // an entry was read into `out`
    failed,  // an entry was seen but could not be looked at; go on
    end,     // nothing more (also when the folder cannot be read further)
  };

  // Opens `path` for listing. Fails when it is missing, unreadable, not a
  // folder, or a symbolic link (links at its end are not followed).
  static std::optional<FolderListing> open(const std::string& path);

  // Why a folder inside could not be opened: `name` is missing, a link or
  // no folder, or cannot be looked at (`not_a_folder`), or it is a folder
  // that cannot be opened for listing (`unreadable`).
  enum class OpenFailure { not_a_folder, unreadable };

  // Opens the folder `name` (one name, no "/") inside this folder, whether
  // or not this listing has ended. A link at `name` is not followed.
  Result<FolderListing, OpenFailure> open_inside(const std::string& name) const;

  // The device number of the file system holding this folder, and the
  // folder's inode number on it.
  std::uint64_t device() const;
  std::uint64_t inode() const;

  FolderListing(FolderListing&&) noexcept;
  FolderListing& operator=(FolderListing&&) noexcept;
  ~FolderListing();

  Step next(FolderEntry& out);

 private:
  struct State;
  explicit FolderListing(std::unique_ptr<State> state);
  // Takes an open folder's descriptor; closes it when it is no folder.
  static std::optional<FolderListing> adopt(int fd);
  std::unique_ptr<State> state_;
};

// The bytes of a regular file of at most `max_bytes`, read without
// following a link and without waiting: nothing when `path` is a symbolic
// link, a folder, a pipe or anything else than a regular file, is larger,
// grew past the limit while being read, or cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace tidewell::platform
