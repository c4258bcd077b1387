/*
 * Exercises the concurrency kit: bounded channels that close once the last sender or the receiver
 * goes, stop tokens that cut blocking calls short, a manual clock that tests move by hand, and a
 * deadline stop and a stop signal that hand out stop tokens. Timed tests keep one order: start a
 * waiter, call wait_for_waiters until the clock reports it blocked, then advance, so a step never
 * races the thread it is meant to release.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/channel.h"
#include "kit/clock.h"
#include "kit/deadline_stop.h"
#include "kit/stop_signal.h"

namespace tidewell::kit {
namespace {

using namespace std::chrono_literals;

TEST(Channel, BoundedSendsAndClosingFromEitherEnd) {
  // Capacity 2: the third try_send reports full instead of waiting, which leaves 1 and 2 queued
  // for the stopped send below.
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::sent);
  EXPECT_EQ(tx.try_send(3), SendStatus::full);

  // A blocked send gives up when stopped.
  std::stop_source stop;
  // The stop may come before or after send starts blocking; either way send must return stopped
  // rather than queue 3 into the full channel.
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(tx.send(3, stop.get_token()), SendStatus::stopped);

  // Taking 1 frees one slot, so the plain send of 3 below goes through without blocking and the
  // queue becomes 2, 3.
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(tx.send(3), SendStatus::sent);

  // The receiver still gets what was queued after the last sender left.
  Sender<int> copy = tx;
  // Resetting one of two senders keeps the channel open; only after the copy is reset too and the
  // queue is drained does receive report the end.
  tx.reset();
  EXPECT_EQ(rx.receive(), 2);
  copy.reset();
  EXPECT_EQ(rx.receive(), 3);
  // nullopt here means closed and empty, since this receive has no stop token or deadline.
  EXPECT_EQ(rx.receive(), std::nullopt);

  auto [tx2, rx2] = make_channel<int>(1);
  // With the receiver gone, both the non-blocking and the blocking send report closed.
  rx2.reset();
  EXPECT_EQ(tx2.try_send(1), SendStatus::closed);
  EXPECT_EQ(tx2.send(1), SendStatus::closed);
}

TEST(Channel, AStoppedReceiveGivesNothingWhileValuesAreQueuedAndKeepsThem) {
  auto [tx, rx] = make_channel<int>(4);
  EXPECT_EQ(tx.try_send(1), SendStatus::sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::sent);
  std::stop_source stop;
  stop.request_stop();
  // The stop is already requested, so receive returns nullopt without taking anything, and the two
  // queued values still come out in order afterwards.
  EXPECT_EQ(rx.receive(stop.get_token()), std::nullopt);
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.receive(), 2);
}

TEST(Channel, ReceiveUntilFollowsTheManualClock) {
  ManualClock clock;
  auto [tx, rx] = make_channel<int>(4);
  std::optional<Receiver<int>::Received> got;
  // The deadline is now + 4s on the manual clock, so only advances that add up to 4s can time this
  // waiter out.
  std::jthread waiter([&, &rx = rx] { got = rx.receive_until(clock, clock.now() + 4s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(3s);
  EXPECT_FALSE(got.has_value());  // not yet due: the waiter is still blocked
  // Waits until the waiter is blocked again after the 3s step, so the last 1s advance reaches a
  // waiting thread rather than racing it.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1s);
  waiter.join();
  ASSERT_TRUE(got.has_value());
  // 3s + 1s reaches the 4s deadline exactly, and with nothing sent the result is timeout.
  EXPECT_EQ(got->status, Receiver<int>::Status::timeout);

  std::jthread sender([&, &tx = tx] {
    // The sender waits until the receiver is blocked on the clock, so the value arrives mid-wait
    // and must wake it; the clock is never advanced here.
    clock.wait_for_waiters(1);
    tx.try_send(7);
  });
  auto value = rx.receive_until(clock, clock.now() + 4s);
  EXPECT_EQ(value.status, Receiver<int>::Status::value);
  EXPECT_EQ(value.value, 7);
}

// On the real clock a waiting receiver wakes for a value at once, not at its
// deadline (a fault here would hang this test for an hour).
TEST(Channel, ReceiveUntilOnTheSystemClockWakesForAValue) {
  SystemClock clock;
  auto [tx, rx] = make_channel<int>(4);
  std::jthread sender([&, &tx = tx] {
    std::this_thread::sleep_for(10ms);
    tx.try_send(5);
  });
  auto got = rx.receive_until(clock, clock.now() + 1h);
  EXPECT_EQ(got.status, Receiver<int>::Status::value);
  EXPECT_EQ(got.value, 5);
}

TEST(Wakeup, AWatchedChannelWakesAWaiterOnTheSystemClock) {
  SystemClock clock;
  auto [tx, rx] = make_channel<int>(2);
  auto wakeup = std::make_shared<Wakeup>();
  // watch ties the shared wakeup to the receiver so channel changes notify it; poll never blocks
  // and reports empty, value or closed.
  rx.watch(wakeup);
  EXPECT_EQ(rx.poll().status, Receiver<int>::Status::empty);
  // The mark is taken before the sender starts, and wait compares against it, so a send that lands
  // before wait begins still ends the wait.
  auto mark = wakeup->mark();
  std::jthread sender([&tx = tx] { tx.send(7); });
  // An hour's deadline and an empty stop token: in practice only the channel change ends this
  // wait.
  wakeup->wait(clock, mark, clock.now() + 1h, {});
  auto polled = rx.poll();
  EXPECT_EQ(polled.status, Receiver<int>::Status::value);
  EXPECT_EQ(polled.value, 7);
  sender.join();
  // The last sender going is a change too.
  mark = wakeup->mark();
  std::jthread closer([&tx = tx] { tx.reset(); });
  wakeup->wait(clock, mark, clock.now() + 1h, {});
  // Once the last sender is gone and nothing is queued, poll reports closed.
  EXPECT_EQ(rx.poll().status, Receiver<int>::Status::closed);
}

TEST(Channel, ASenderLearnsWhenTheReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  std::stop_source stop;
  stop.request_stop();
  // wait_closed returns false when its token is stopped while the receiver still exists, and true
  // once the receiver is reset.
  EXPECT_FALSE(tx.wait_closed(stop.get_token()));
  std::jthread closer([&rx = rx] { rx.reset(); });
  EXPECT_TRUE(tx.wait_closed({}));
}

TEST(DeadlineStop, IsRequestedWhenTheClockReachesTheTime) {
  ManualClock clock;
  // Due at 750ms: the stop must still be unrequested at 749ms and be requested once the last 1ms
  // step reaches the deadline.
  DeadlineStop limit(clock, clock.now() + 750ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(749ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(limit.token().stop_requested());
  clock.advance(1ms);
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  // The stop is requested from the clock's waiting side, so this waits on the token, for up to 60s
  // of real time, instead of checking right after advance; the predicate never ends the wait by
  // itself.
  cv.wait_for(lock, limit.token(), 60s, [] { return false; });
  EXPECT_TRUE(limit.token().stop_requested());
}

TEST(ManualClock, SleepEndsWhenTimeIsReachedOrOnStop) {
  ManualClock clock;
  std::atomic<bool> woke = false;
  std::jthread sleeper([&] {
    // sleep_for returns true when the time is reached and false when its stop token ends it.
    EXPECT_TRUE(clock.sleep_for(60s, {}));
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(59s);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);

  std::jthread stopped([&](std::stop_token stop) { EXPECT_FALSE(clock.sleep_for(60s, stop)); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Stopping the jthread's own token ends the 60s sleep with no advance; the thread itself checks
  // the false result.
  stopped.request_stop();
}

TEST(StopSignal, SendTellsWhetherTheRunListens) {
  // send stops the token and returns true while the receiver exists; once the receiver is reset it
  // returns false.
  auto [sender, receiver] = make_stop_signal();
  std::stop_token token = receiver.token();
  EXPECT_FALSE(token.stop_requested());
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(token.stop_requested());
  EXPECT_TRUE(receiver.stopped());
  receiver.reset();
  EXPECT_FALSE(sender.send());
}

}  // namespace
}  // namespace tidewell::kit
