#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "support/temp_folder/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstanceClaim::Kind;

// Generous: a passing test never waits it out.
constexpr auto kLimit = 60s;

// Each claim takes a lock of its own, so claims of one process meet each
// other as launches of several processes do.
std::future<InstanceClaim> later_launch(const fs::path& folder, std::chrono::milliseconds limit = kLimit) {
  return std::async(std::launch::async, [folder, limit] { return claim_single_instance(folder, "receiver", limit); });
}

TEST(SingleInstance, ALaterLaunchWaitsUntilTheFirstServesAndIsAnsweredOnce) {
  testing::TempFolder folder;
  InstanceClaim first = claim_single_instance(folder.path(), "receiver");
  ASSERT_EQ(first.kind, Kind::first) << first.error;
  EXPECT_TRUE(fs::exists(folder / "receiver.lock"));
  EXPECT_TRUE(fs::exists(folder / "receiver.socket"));

  std::atomic<int> requests{0};
  // Made while the first still loads: the later launch waits in the socket's queue.
  auto later = later_launch(folder.path());
  first.guard->serve([&] { ++requests; });
  ASSERT_EQ(later.wait_for(kLimit), std::future_status::ready);
  InstanceClaim second = later.get();
  EXPECT_EQ(second.kind, Kind::answered) << second.error;
  EXPECT_EQ(second.guard, nullptr);
  EXPECT_EQ(requests, 1);
}

TEST(SingleInstance, AFirstThatCannotStartTellsTheWaitingLaunchesWhy) {
  testing::TempFolder folder;
  InstanceClaim first = claim_single_instance(folder.path(), "receiver");
  ASSERT_EQ(first.kind, Kind::first) << first.error;
  std::vector<std::future<InstanceClaim>> later;
  for (int i = 0; i < 3; ++i) later.push_back(later_launch(folder.path()));
  // Each refusal answers the launches waiting at that moment.
  const std::string sentence = "Receiver settings are damaged. Restore them before receiving tasks.";
  for (auto& launch : later) {
    while (launch.wait_for(10ms) != std::future_status::ready) first.guard->refuse(sentence);
    InstanceClaim claim = launch.get();
    EXPECT_EQ(claim.kind, Kind::refused);
    EXPECT_EQ(claim.error, sentence);
  }
}

TEST(SingleInstance, LaterLaunchesEndWithinTheirLimitWhenTheFirstNeverAnswers) {
  testing::TempFolder folder;
  InstanceClaim first = claim_single_instance(folder.path(), "receiver");
  ASSERT_EQ(first.kind, Kind::first) << first.error;
  // More launches than the socket's queue holds, against a receiver that
  // never serves: each gives up at its limit, its connect included.
  constexpr int kLaunches = 24;
  std::vector<std::future<InstanceClaim>> later;
  for (int i = 0; i < kLaunches; ++i) later.push_back(later_launch(folder.path(), 500ms));
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int ended = 0;
  for (auto& launch : later) {
    if (launch.wait_until(deadline) == std::future_status::ready) ++ended;
  }
  EXPECT_EQ(ended, kLaunches) << "launches hung against a receiver that does not answer";
  // Closing the socket frees any that hung, so the test can end.
  first.guard.reset();
  for (auto& launch : later) {
    InstanceClaim claim = launch.get();
    if (ended == kLaunches) {
      EXPECT_EQ(claim.kind, Kind::unanswered) << claim.error;
    }
  }
}

TEST(SingleInstance, TheNextLaunchTakesThePlaceOnceTheFirstHasEnded) {
  testing::TempFolder folder;
  InstanceClaim first = claim_single_instance(folder.path(), "receiver");
  ASSERT_EQ(first.kind, Kind::first) << first.error;
  first.guard.reset();
  InstanceClaim next = claim_single_instance(folder.path(), "receiver");
  EXPECT_EQ(next.kind, Kind::first) << next.error;
}

TEST(SingleInstance, AFolderTooDeepForASocketAddressStillWorks) {
  testing::TempFolder base;
  fs::path folder = base.path();
  while (folder.string().size() < 200) folder /= "a-folder-with-a-long-name";
  fs::create_directories(folder);
  InstanceClaim first = claim_single_instance(folder, "receiver");
  ASSERT_EQ(first.kind, Kind::first) << first.error;
  first.guard->serve([] {});
  InstanceClaim second = claim_single_instance(folder, "receiver", kLimit);
  EXPECT_EQ(second.kind, Kind::answered) << second.error;
}

TEST(SingleInstance, AMissingFolderFailsWithASentence) {
  testing::TempFolder base;
  InstanceClaim claim = claim_single_instance(base / "missing", "receiver");
  EXPECT_EQ(claim.kind, Kind::failed);
  EXPECT_NE(claim.error.find("missing"), std::string::npos) << claim.error;
}

}  // namespace
}  // namespace tidewell::platform
