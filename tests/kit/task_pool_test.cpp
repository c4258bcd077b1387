#include "kit/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace tidewell::kit {
namespace {

using namespace std::chrono_literals;

// Counts its own end: the captures of a piece of work were released.
struct Released {
  std::atomic<int>& count;
  ~Released() { ++count; }
};

TEST(TaskPool, RunsWorkOnItsFixedThreadsAndLivesOnAfterAThrow) {
  TaskPool pool(2, 8);
  ASSERT_EQ(pool.threads(), 2u);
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
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
  // The thrown work's captures are released on its own thread, perhaps still now.
  for (auto give_up = std::chrono::steady_clock::now() + 60s; released == 0 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(released, 1);
}

TEST(TaskPool, AFullQueueReleasesTheWorkUnrunAndLaterWorkRuns) {
  TaskPool pool(1, 1);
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
    TaskPool pool(1, 4);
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
