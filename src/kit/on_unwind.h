#pragma once
// Runs a clean-up only when its scope is left by an exception: the owner of
// a flag clears it itself on its ordinary ways out, and this on the others.

#include <exception>
#include <utility>

namespace tidewell::kit {

template <class Clear>
class OnUnwind {
 public:
  explicit OnUnwind(Clear clear) : clear_(std::move(clear)) {}
  ~OnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) clear_();
  }
  OnUnwind(const OnUnwind&) = delete;
  OnUnwind& operator=(const OnUnwind&) = delete;

 private:
  Clear clear_;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace tidewell::kit
