#pragma once
// Replacing a file's whole content in one step, so that the file always holds
// either its old or its new bytes, also when the process dies half way.

#include <filesystem>
#include <string_view>

#include "kit/result.h"
#include "platform/file_ops.h"

namespace tidewell::platform {

// The step that failed.
enum class ReplaceStep { create, write, sync, close, rename };

// Writes `bytes` to a new file beside `target` (its temporary file: see
// is_temporary_file_of; created exclusively, never through a link) with the
// permission bits `mode`, forces it to the disk, closes it (a failing close
// counts: the data may not have reached the disk), moves it over `target`
// and forces the folder's entries to the disk. That last step is best
// effort: once the new file is in place, reporting a failure would misstate
// what the disk holds. On failure the new file is removed and `target` is
// untouched; a process that dies on the way leaves it behind.
Result<void, ReplaceStep> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       unsigned mode, FileOps& files);

// True when `name` is the name of a temporary file that replace_file makes
// for `target`: "." and the target's name (its first 64 bytes), ".tmp" and
// six letters or digits.
bool is_temporary_file_of(const std::filesystem::path& target, std::string_view name);

// True for the names earlier versions of replace_file gave their new files,
// whatever the target: ".tmp" and six letters or digits.
bool is_earlier_temporary_name(std::string_view name);

// Removes what replace_file left beside `target` when a process died before
// its rename: every regular file of the target's folder whose name
// is_temporary_file_of accepts (links and folders stay). Best effort. Only
// for a caller that knows no replacement of `target` is under way.
void remove_temporary_files_of(const std::filesystem::path& target, FileOps& files);

}  // namespace tidewell::platform
