#pragma once
// The state file "receiver.json": loaded once at start-up, replaced whole on
// every change, so the disk always holds either the old or the new complete
// state.

#include <filesystem>
#include <optional>

#include "kit/result.h"
#include "model/persisted.h"
#include "platform/file_ops.h"

namespace tidewell::storage {

// The receiver's settings folder: the user's configuration folder joined
// with the application identifier.
std::optional<std::filesystem::path> default_settings_folder();

// Creates the settings folder (and its parents) and answers the path of the
// state file inside it. A settings folder others may write to is set to 0700.
Result<std::filesystem::path> settings_file_path(const std::filesystem::path& settings_folder,
                                                 platform::FileOps& files = platform::system_file_ops());

// The stored state. A missing file gives the default state and writes
// nothing; a file that exists but cannot be read or understood is a failure,
// so that a later save can never overwrite a real pairing with defaults.
// Only a regular file of at most 64 MiB is read; anything else (a FIFO, a
// device, a bigger file) is "Cannot read receiver settings." at once.
Result<model::Persisted> load_persisted(const std::filesystem::path& state_file,
                                        platform::FileOps& files = platform::system_file_ops());

// Removes the temporary files of saves that never finished from the
// settings folder: regular files named as a save names its temporary file,
// now or in earlier versions (a process that died between writing one and
// moving it leaves it). Only
// for the start, while this receiver alone uses the folder; best effort.
void remove_unfinished_saves(const std::filesystem::path& settings_folder,
                             platform::FileOps& files = platform::system_file_ops());

// Writes `state` to a new temporary file beside the state file, forces it to
// the disk and moves it over the state file. On failure the old file is
// unchanged and the temporary file is gone.
Result<void> save_persisted(const std::filesystem::path& state_file, const model::Persisted& state,
                            platform::FileOps& files = platform::system_file_ops());

}  // namespace tidewell::storage
