#pragma once
// A path with a NUL byte would reach the system cut short, naming another
// entry than the caller meant.

#include <string>

namespace tidewell::platform {

inline bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace tidewell::platform
