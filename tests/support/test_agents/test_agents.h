#pragma once
// The install prefix of the pinned coding agents (Codex and Claude Code):
// TIDEWELL_TEST_AGENTS_PREFIX when set, else what
// scripts/install-test-agents.sh prints (it installs them once into the
// user's cache). Test processes run it one at a time under a lock.

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tidewell::testing {

struct TestAgents {
  std::filesystem::path prefix;  // P: P/bin holds "codex" and "claude"
  std::string problem;           // why there is none, when `prefix` is empty
};

inline TestAgents find_test_agents() {
  if (const char* prefix = std::getenv("TIDEWELL_TEST_AGENTS_PREFIX");
      prefix != nullptr && prefix[0] != '\0') {
    return {prefix, {}};
  }
  int lock = ::open("/tmp/tidewell-test-agents.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string out;
  int status = -1;
  if (FILE* pipe = ::popen("bash '" TIDEWELL_INSTALL_TEST_AGENTS "' 2>/dev/null", "r")) {
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = ::pclose(pipe);
  }
  if (lock >= 0) ::close(lock);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (status != 0 || out.empty() || !std::filesystem::is_directory(out + "/bin")) {
    return {{}, "the pinned coding agents are not installed (scripts/install-test-agents.sh failed)"};
  }
  return {out, {}};
}

}  // namespace tidewell::testing
