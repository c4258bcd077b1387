#pragma once
// Building folder trees for scan tests, and running a scan with the
// standard limits on a real clock.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/clock.h"
#include "project_discovery/project_scan.h"
#include "temp_folder.h"

namespace tidewell::project_discovery::testing {

namespace fs = std::filesystem;

// `piece` written `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Creates `path` and every folder above it.
inline void make_folder(const fs::path& path) { fs::create_directories(path); }

// Creates an empty file, and the folders above it.
inline void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  tidewell::testing::write_whole_file(path, "");
}

// `text` with "{root}" replaced by `root`.
inline std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at + root.size())) {
    text.replace(at, 6, root);
  }
  return text;
}

inline model::ProjectScanResult scan(const ScanRequest& request, const ScanLimits& limits = {}) {
  std::atomic<bool> cancel{false};
  kit::SystemClock clock;
  return scan_local_projects(request, cancel, limits, clock);
}

inline model::Workspace task_folder(const fs::path& path) { return {"w-" + path.filename().string(), "Task", path}; }

}  // namespace tidewell::project_discovery::testing
