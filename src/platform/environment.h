#pragma once
// Reading environment variables, so code that depends on them can be handed
// a fixed set in tests.

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tidewell::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nothing when it is not set. An empty value is a
  // value.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The receiver's own environment.
const Environment& process_environment();

// A fixed set of variables.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> variables) : variables_(std::move(variables)) {}

  void set(const std::string& name, std::string value) { variables_[name] = std::move(value); }
  std::optional<std::string> get(const std::string& name) const override {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace tidewell::platform
