#pragma once
// Reading a folder's entries one at a time, and reading small files, both
// without following a symbolic link.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace tidewell::platform {

// The entries of one open folder, in the order the file system keeps them.
// "." and ".." are left out. Holds one open descriptor until destroyed.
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

  FolderListing(FolderListing&&) noexcept;
  FolderListing& operator=(FolderListing&&) noexcept;
  ~FolderListing();

  Step next(FolderEntry& out);

 private:
  struct State;
  explicit FolderListing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The bytes of a regular file of at most `max_bytes`, read without
// following a link and without waiting: nothing when `path` is a symbolic
// link, a folder, a pipe or anything else than a regular file, is larger,
// grew past the limit while being read, or cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace tidewell::platform
