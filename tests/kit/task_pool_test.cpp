#include "kit/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/fake_agent/fake_agent_files.h"

namespace tidewell::kit {
namespace {

using namespace std::chrono_literals;

// Counts its own end: the captures of a piece of work were released.
struct Released {
  std::atomic<int>& count;
  ~Released() { ++count; }
};

constexpr auto kStays = std::chrono::hours(1);

// Only the report of a pool that never gets where a test waits for it.
constexpr auto kLimit = 60s;

// Posts work that runs until `release` opens and waits until it runs.
void post_held(TaskPool& pool, std::latch& release) {
  // Shared: the work may still be inside count_down when the wait returns.
  auto running = std::make_shared<std::latch>(1);
  ASSERT_TRUE(pool.post([running, &release] {
    running->count_down();
    release.wait();
  }));
  running->wait();
}

// Posts work and waits until it ran.
void run_one(TaskPool& pool) {
  auto ran = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(pool.post([ran] { ran->set_value(); }));
  ASSERT_EQ(ran->get_future().wait_for(60s), std::future_status::ready);
}

TEST(TaskPool, RunsWorkOnAtMostItsThreadsAndLivesOnAfterAThrow) {
  TaskPool pool(2, 8, kStays);
  std::atomic<int> released = 0;
  ASSERT_TRUE(pool.post([guard = std::make_shared<Released>(released)] { throw std::runtime_error("body"); }));
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 6; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(pool.post([&, finished] {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      finished->set_value();
    }));
  }
  for (auto& each : done) ASSERT_EQ(each.wait_for(60s), std::future_status::ready);
  EXPECT_LE(seen.size(), 2u);
  EXPECT_LE(pool.threads(), 2u);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
  // The thrown work's captures are released on its own thread, perhaps still now.
  EXPECT_TRUE(testing::eventually([&] { return released == 1; }, kLimit));
}

TEST(TaskPool, MakesAThreadOnlyForWorkThatFindsNoneFree) {
  std::latch release(1);
  TaskPool pool(3, 8, kStays);
  EXPECT_EQ(pool.threads(), 0u);
  run_one(pool);
  ASSERT_TRUE(testing::eventually([&] { return pool.idle_threads() == 1; }, kLimit));
  run_one(pool);
  EXPECT_EQ(pool.threads(), 1u);
  // Held work keeps its thread: the next work needs another, up to the limit.
  ASSERT_TRUE(testing::eventually([&] { return pool.idle_threads() == 1; }, kLimit));
  post_held(pool, release);
  post_held(pool, release);
  EXPECT_EQ(pool.threads(), 2u);
  post_held(pool, release);
  std::atomic<bool> ran = false;
  ASSERT_TRUE(pool.post([&] { ran = true; }));
  EXPECT_EQ(pool.threads(), 3u);
  release.count_down();
  EXPECT_TRUE(testing::eventually([&] { return ran.load(); }, kLimit));
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(TaskPool, AThreadLeftIdleEndsAndLaterWorkMakesANewOne) {
  std::latch release(1);
  TaskPool pool(2, 8, 0ms);
  post_held(pool, release);
  post_held(pool, release);
  EXPECT_EQ(pool.threads(), 2u);
  release.count_down();
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 0; }, kLimit));
  run_one(pool);
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 0; }, kLimit));
}

// Work goes to the thread that went idle last: under a light load the others
// wait out their linger and end, instead of taking turns and all living on.
TEST(TaskPool, UnderALightLoadTheThreadsItNoLongerNeedsEnd) {
  std::latch release(1);
  TaskPool pool(3, 8, 100ms);
  for (int i = 0; i < 3; ++i) post_held(pool, release);
  ASSERT_EQ(pool.threads(), 3u);
  release.count_down();
  EXPECT_TRUE(testing::eventually(
      [&] {
        run_one(pool);
        return pool.threads() == 1;
      },
      kLimit));
}

TEST(TaskPool, AFullQueueReleasesTheWorkUnrunAndLaterWorkRuns) {
  TaskPool pool(1, 1, kStays);
  std::latch running(1);
  std::latch release(1);
  ASSERT_TRUE(pool.post([&] {
    running.count_down();
    release.wait();
  }));
  running.wait();
  std::atomic<int> ran = 0;
  std::atomic<int> released = 0;
  ASSERT_TRUE(pool.post([&] { ++ran; }));
  EXPECT_FALSE(pool.post([&, guard = std::make_shared<Released>(released)] { ++ran; }));
  EXPECT_EQ(released, 1);
  release.count_down();
  std::promise<void> last;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !pool.post([&] { last.set_value(); }) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(last.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ran, 1);
}

TEST(TaskPool, EndingDropsTheWaitingWork) {
  std::atomic<int> released = 0;
  std::atomic<int> ran = 0;
  {
    TaskPool pool(1, 4, kStays);
    std::latch running(1);
    ASSERT_TRUE(pool.post([&] { running.count_down(); }));
    running.wait();
    // Any of these may run before the end; every one is released either way.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post([&, guard = std::make_shared<Released>(released)] { ++ran; }));
  }
  EXPECT_EQ(released, 3);
}

}  // namespace
}  // namespace tidewell::kit
