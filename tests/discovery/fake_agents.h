#pragma once
// Copies of the scripted fake agent, each in a folder of its own with its
// script beside it: probes start a program in its own folder, where the fake
// agent finds "fake-agent.script".

#include <filesystem>
#include <string>

#include "discovery/discovery_files.h"

namespace tidewell::testing {

// Places a fake agent at `executable` that plays `script`; answers the path.
inline std::string place_fake_agent(const fs::path& executable, const std::string& script) {
  place_native(executable);
  write_whole_file(executable.parent_path() / "fake-agent.script", script);
  return executable.native();
}

}  // namespace tidewell::testing
