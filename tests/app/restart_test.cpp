#include "app/restart.h"

#include <gtest/gtest.h>

namespace tidewell::app {
namespace {

// Each case runs in a child process of its own, which the restart replaces
// or ends.
TEST(RestartAfterUpdate, TheNewProgramTakesTheProcesssPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(restart_after_update("/bin/sh", {"-c", "echo restarted >&2; exit 7"}), ::testing::ExitedWithCode(7),
              "restarted");
}

TEST(RestartAfterUpdate, AProgramThatCannotStartIsReportedAndEndsTheProcessWithAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(restart_after_update("/tidewell-no-such-folder/tidewell-receiver", {"--background"}), ::testing::ExitedWithCode(1),
              "Tidewell Receiver could not restart after its update \\(.*/tidewell-receiver: No such file or "
              "directory\\)\\. The new version runs at the next start\\.");
}

}  // namespace
}  // namespace tidewell::app
