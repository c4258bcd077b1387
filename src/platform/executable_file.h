#pragma once
// Whether a file is a program this machine can run natively: an ELF image
// built for this receiver's architecture, not a script or a launcher.

#include <string>
#include <string_view>

namespace tidewell::platform {

enum class ExecutableFile { native, missing, unreadable, not_native };

// Looks at the file `path` names without following a link at its end and
// without ever blocking (a FIFO answers at once): it must be a regular file
// whose first 64 bytes are a native ELF header (below) and that the receiver
// may execute. The path (or a folder on its way) not existing gives
// `missing`; access refused on opening or reading gives `unreadable`; every
// other outcome, a folder included, gives `not_native`. Reads at most 64
// bytes.
ExecutableFile check_executable_file(const std::string& path);

// True when `header` holds at least 64 bytes that start an ELF image of this
// build's class (32 or 64 bits), byte order and machine whose type is an
// executable or a shared object (position-independent programs are the
// latter).
bool is_native_elf_header(std::string_view header);

}  // namespace tidewell::platform
