/*
 * Replaces the process with the updated program; on failure it reports on standard error and
 * exits.
 */
#include "app/restart.h"

#include <cstdio>
#include <cstring>

#include "platform/program.h"

namespace tidewell::app {

void restart_after_update(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Any return counts as failure, and the value is read as an error number.
  const int error = platform::reexecute(program, arguments);
  std::fprintf(stderr,
               "Tidewell Receiver could not restart after its update (%s: %s). The new version runs at the next "
               "start.\n",
               program.c_str(), std::strerror(error));
  platform::end_process(1);
}

}  // namespace tidewell::app
