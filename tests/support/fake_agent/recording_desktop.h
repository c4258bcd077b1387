#pragma once
// A desktop of a test's own: XDG folders and a home below one folder, where
// the fake agent can be the default handler of https addresses, recording
// what it was started with. GIO reads these folders once per process, so
// the process that opens addresses enters the desktop first (a child of the
// test).

#include <stdlib.h>

#include <filesystem>

#include "support/temp_folder/temp_folder.h"

namespace tidewell::testing {

class RecordingDesktop {
 public:
  RecordingDesktop(const std::filesystem::path& folder, bool with_handler) : folder_(folder) {
    for (const char* name : {"data/applications", "config", "system-data", "home"}) {
      std::filesystem::create_directories(folder / name);
    }
    if (with_handler) {
      write_whole_file(folder / "data/applications/tidewell-recorder.desktop",
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" TIDEWELL_FAKE_AGENT
                       " %u\nMimeType=x-scheme-handler/https;\n");
      write_whole_file(folder / "config/mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/https=tidewell-recorder.desktop\n");
    }
    write_whole_file(folder / "record.script", "record " + record().native() + "\n");
  }

  // Where the handler writes what it was started with.
  std::filesystem::path record() const { return folder_ / "record"; }

  // Makes this process use the desktop (and no session bus).
  void enter() const {
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder_ / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder_ / "system-data").c_str(), 1);
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("TIDEWELL_FAKE_AGENT_SCRIPT", (folder_ / "record.script").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace tidewell::testing
