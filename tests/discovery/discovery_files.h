#pragma once
// Files the detection tests lay out: native executables (copies of the fake
// agent, an ELF program of this machine), scripts and links.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_folder/temp_folder.h"

namespace tidewell::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(path.parent_path());
  write_whole_file(path, bytes);
  fs::permissions(path, mode);
}

inline std::string native_bytes() { return read_whole_file(TIDEWELL_FAKE_AGENT); }

// A native executable at `path` (parents created).
inline void place_native(const fs::path& path) { write_file(path, native_bytes()); }

inline void place_link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// Runs `check` in a child process that holds no root rights (uid and gid
// 65534 when the tests run as root) and answers what it returned (0 to 255),
// or -1 when the child failed. Files a test means to be unreadable are
// refused to such a process even on a machine where the tests run as root.
inline int run_unprivileged(const std::function<int()>& check) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(255);
      }
    }
    ::_exit(check());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A temporary folder others may pass through, for the unprivileged checks.
inline void open_to_all(const fs::path& folder) { fs::permissions(folder, fs::perms(0755)); }

}  // namespace tidewell::testing
