#pragma once
// The running program itself: its own file (where it lies, putting a new
// version in its place, starting that version in place of this process), a
// thread with a stack of a chosen size, and the end of the process.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"

namespace tidewell::platform {

// The path of this process's program file. Read on the first call and kept:
// later calls answer the same path also after the file has been replaced.
// Call it once at start-up. Nothing when the system cannot tell.
std::optional<std::filesystem::path> program_path();

// Puts `bytes` in place of the program file `program` in one step (see
// replace_file), keeping its permission bits, after removing the temporary
// files that earlier replacements cut short left beside it. True when
// `program` now holds `bytes`; otherwise it is untouched and nothing new is
// left beside it.
bool replace_program(const std::filesystem::path& program, std::string_view bytes,
                     FileOps& files = system_file_ops());

// Replaces this process with `program` run with `arguments` (after argv[0],
// which is the program path), in the same environment. Descriptors are not
// passed on (every descriptor here is close-on-exec) and the calling thread's
// signal mask is emptied; ignored signals (SIGPIPE) stay ignored, as the
// receiver wants them. Returns only when that fails, with the errno value.
int reexecute(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Runs `work` on a new thread whose stack holds `stack_bytes` and waits for
// it. False when the thread cannot be made (then `work` has not run).
bool run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Ends the process at once with `code`: the standard streams are flushed, no
// destructor or exit handler runs and no other thread is waited for.
[[noreturn]] void end_process(int code);

}  // namespace tidewell::platform
