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

// Writes `bytes` to a new file beside `target` (".tmp" and six random letters
// or digits, created exclusively, never through a link) with the permission
// bits `mode`, forces it to the disk, closes it (a failing close counts: the
// data may not have reached the disk), moves it over `target` and forces the
// folder's entries to the disk. That last step is best effort: once the new
// file is in place, reporting a failure would misstate what the disk holds.
// On failure the new file is removed and `target` is untouched.
Result<void, ReplaceStep> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       unsigned mode, FileOps& files);

// True for the names replace_file gives its new files: ".tmp" and six
// letters or digits. A process that died between writing such a file and
// moving it leaves it behind.
bool is_replacement_name(std::string_view name);

}  // namespace tidewell::platform
