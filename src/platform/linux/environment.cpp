/*
 * Reads the running process's environment through getenv behind the Environment interface;
 * process_environment hands out one shared instance, built on first use.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tidewell::platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    // A name holding a NUL byte would be cut short by c_str and look up some other variable, so it
    // counts as unset.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

}  // namespace tidewell::platform
