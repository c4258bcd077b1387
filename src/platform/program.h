#pragma once
// The running program itself: a thread with a stack of a chosen size, and
// the end of the process.

#include <cstddef>
#include <functional>

namespace tidewell::platform {

// Runs `work` on a new thread whose stack holds `stack_bytes` and waits for
// it. False when the thread cannot be made (then `work` has not run).
bool run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Ends the process at once with `code`: the standard streams are flushed, no
// destructor or exit handler runs and no other thread is waited for.
[[noreturn]] void end_process(int code);

}  // namespace tidewell::platform
