#pragma once
// Starting the receiver again once an update has put its new program in place.

#include <filesystem>
#include <string>
#include <vector>

namespace tidewell::app {

// Runs `program` with `arguments` (those after its own path) in place of this
// process. When it cannot start, says why on standard error and ends the
// process with status 1; the new program is in place and runs at the next
// start.
[[noreturn]] void restart_after_update(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments);

}  // namespace tidewell::app
