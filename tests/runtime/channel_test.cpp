/*
 * Tests make_channel's Sender/Receiver pair, where copies of a Sender share one channel. recv
 * gives nullopt only once every sender is gone and the queue is empty, and send fails once the
 * receiver is gone. recv_until waits on the clock it is given, so FakeClock makes a 60 s timeout
 * take almost no real time and records how long it counted. In manual mode, blocked() lets another
 * thread act only after a waiter is blocked.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "support/fake_clock.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  {
    // A copy counts as a sender of its own, and its value still arrives after the copy is
    // destroyed.
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.send(1));
  }
  EXPECT_TRUE(tx.send(2));
  // With the copy already gone, dropping tx leaves no sender, and the channel closes.
  tx = Sender<int>();  // the last sender is gone
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // Closing does not throw away queued values: nullopt comes only after 1 and 2 have been read.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManySendersLoseNothing) {
  auto [tx, rx] = make_channel<int>();
  {
    Runtime runtime;
    for (int t = 0; t < 8; ++t)
      runtime.spawn([t, tx = tx] {
        for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
      });
  }
  tx = Sender<int>();
  std::set<int> seen;
  while (auto v = rx.recv()) seen.insert(*v);
  // Eight senders each send 1000 distinct values, t*1000+i, from 0 to 7999. Getting 8000 distinct
  // values means none were lost, whatever their order.
  EXPECT_EQ(seen.size(), 8000u);
}

TEST(Channel, RecvUntilTimesOutOnTheClockNotInRealTime) {
  test::FakeClock clock;
  auto [tx, rx] = make_channel<int>();
  int out = 0;
  auto start = std::chrono::steady_clock::now();
  // Nothing was sent and tx is still alive, so the call times out; the fake clock counts the 60 s.
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 60s, out), Receiver<int>::WaitResult::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(clock.elapsed(), 60s);

  tx.send(7);
  // A value already queued is returned at once, so no clock time passes and elapsed stays 60 s.
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 60s, out), Receiver<int>::WaitResult::kValue);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(clock.elapsed(), 60s);
}

TEST(Channel, RecvUntilWakesForAValueSentFromAnotherThread) {
  test::FakeClock clock(test::FakeClock::Mode::kManual);
  auto [tx, rx] = make_channel<int>();
  std::thread sender([&clock, tx = tx] {
    while (clock.blocked() == 0) std::this_thread::yield();
    tx.send(5);
  });
  int out = 0;
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 60s, out), Receiver<int>::WaitResult::kValue);
  EXPECT_EQ(out, 5);
  sender.join();
}

TEST(FakeClock, ManualSleepEndsWhenTimeIsAdvanced) {
  test::FakeClock clock(test::FakeClock::Mode::kManual);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(2s);
    woke = true;
  });
  while (clock.blocked() == 0) std::this_thread::yield();
  clock.advance(1s);
  // After 1 s of a 2 s sleep, this real 20 ms pause gives the sleeper time to wake wrongly if it
  // were going to.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{2s});
}

}  // namespace
}  // namespace vandrel
