// The receiver ignores SIGPIPE process-wide, so a write to a connection the
// peer closed fails instead of ending the process; the tests do the same.

#include <gtest/gtest.h>

#include <csignal>

namespace {

class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

[[maybe_unused]] const auto* const kIgnoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

}  // namespace
