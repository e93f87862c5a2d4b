/*
 * Tests a scheduler that runs each job once its delay has passed on a clock. The clock is a fake
 * that either moves only when the test advances it or moves by itself on every wait. The tests
 * cover the order of due jobs and the threads used, first one timer thread while jobs wait and
 * then at most the given pool. They also check that a slow job holds up neither deadlines nor
 * other pool threads, that a thrown error is reported and ends only its own job, and that
 * destroying the scheduler waits for the running job and drops pending ones. Most checks follow a
 * call to wait_until_idle.
 */
#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/thread_count.h"
#include "util/fatal.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// Counts this process's threads as the entries Linux lists under /proc/self/task, one per thread,
// at the moment of the call.
long thread_count() {
  long count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// What the jobs did, in order.
class Log {
 public:
  // Jobs call this from pool threads while the test reads, so both sides take the mutex.
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(what));
  }
  // Returns a copy taken under the lock, so the caller compares a stable snapshot.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(Scheduler, RunsEachJobAtItsMomentAndEqualMomentsInTheOrderGiven) {
  FakeClock clock(FakeClock::Mode::kManual);
  Scheduler scheduler(clock, 1);  // one pool thread, so that the order shows
  Log log;
  scheduler.run_after(10s, [&] { log.add("10 s"); });
  scheduler.run_after(20s, [&] { log.add("20 s, first"); });
  scheduler.run_after(20s, [&] { log.add("20 s, second"); });
  // An earlier job given while the timer thread waits for a later one.
  scheduler.wait_until_idle();
  scheduler.run_after(5s, [&] {
    log.add("5 s");
    scheduler.run_after(1s, [&] { log.add("6 s, given by a job"); });
  });
  // The three earlier jobs plus the 5 s one; the 6 s job is given only when the 5 s job runs.
  EXPECT_EQ(scheduler.pending(), 4u);

  // Each step adds to the fake clock: at 5 s minus 1 ms nothing is due; at 5 s the first job runs
  // and gives one due at 6 s; the 14 s step reaches 20 s, so the 10 s job runs, then both 20 s
  // jobs in the order they were given.
  const std::vector<std::pair<Clock::Duration, std::vector<std::string>>> steps = {
      {5s - 1ms, {}},
      {1ms, {"5 s"}},
      {1s, {"5 s", "6 s, given by a job"}},
      {14s, {"5 s", "6 s, given by a job", "10 s", "20 s, first", "20 s, second"}},
  };
  for (const auto& [advance, expected] : steps) {
    clock.advance(advance);
    scheduler.wait_until_idle();
    EXPECT_EQ(log.lines(), expected) << "at " << clock.elapsed().count() << " ns";
  }
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_FALSE(scheduler.next_due());
}

TEST(Scheduler, ThousandsOfWaitingJobsHoldOneThreadAndDueOnesABoundedPool) {
  FakeClock clock(FakeClock::Mode::kManual);
  // A sanitizer's runtime starts a helper thread with the first thread: one started and joined
  // here puts it in the count before.
  std::thread([] {}).join();
  const long before = static_cast<long>(test::settled_thread_count());
  Scheduler scheduler(clock, 4);
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<int> running{0}, most{0}, done{0};
  // Deadlines spread from 1 s to 1 s + 6 ms, so many jobs share each moment.
  for (int i = 0; i < 5000; ++i) {
    scheduler.run_after(1s + std::chrono::milliseconds(i % 7), [&] {
      // Raises most to the highest running count any job saw; compare_exchange_weak reloads seen
      // when it fails, and the loop stops once most is at least now.
      for (int now = ++running, seen = most;
           now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      { std::lock_guard pass(gate); }
      --running;
      ++done;
    });
  }
  scheduler.wait_until_idle();
  // While all 5000 jobs only wait, the scheduler has added a single thread.
  EXPECT_EQ(thread_count(), before + 1);  // the timer thread
  EXPECT_EQ(clock.blocked(), 1);

  // 1 s + 10 ms passes the latest deadline of 1 s + 6 ms, so all jobs are due.
  clock.advance(1s + 10ms);
  while (running < 4) std::this_thread::yield();  // the pool is full and held
  EXPECT_EQ(thread_count(), before + 5);
  // Opening the gate lets the held jobs finish and the rest run.
  closed.unlock();
  scheduler.wait_until_idle();
  EXPECT_EQ(done, 5000);
  EXPECT_EQ(most, 4);
  EXPECT_EQ(thread_count(), before + 5);
}

TEST(Scheduler, ASlowJobHoldsUpNeitherTheDeadlinesNorTheOtherPoolThreads) {
  FakeClock clock(FakeClock::Mode::kManual);
  Scheduler scheduler(clock, 2);
  std::atomic<bool> release{false}, quick_ran{false};
  // Holds one of the two pool threads until release is set.
  scheduler.run_after(1s, [&] {
    while (!release) std::this_thread::yield();
  });
  scheduler.run_after(2s, [&] { quick_ran = true; });
  // Both jobs are now due; the quick one needs the second pool thread.
  clock.advance(2s);
  while (!quick_ran) std::this_thread::yield();
  // The quick job counts as running until it has returned, a moment after its flag is set.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Polls in real time, giving up after 10 s so a fault fails the check instead of hanging.
  while (scheduler.pending() > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(scheduler.pending(), 1u);  // the slow job alone
  release = true;
  scheduler.wait_until_idle();
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(Scheduler, OnAClockThatMovesOnEveryWaitAChainOfJobsRunsToItsEnd) {
  FakeClock clock(FakeClock::Mode::kAutoAdvance);
  Scheduler scheduler(clock);
  std::vector<Clock::Duration> at;
  std::function<void()> step = [&] {
    at.push_back(clock.elapsed());
    // With one time recorded the next delay is 20 s, with two it is 40 s, and at three the chain
    // stops: 8 s, 28 s and 68 s.
    if (at.size() < 3) scheduler.run_after(at.size() == 1 ? 20s : 40s, step);
  };
  scheduler.run_after(8s, step);
  scheduler.wait_until_idle();
  EXPECT_EQ(at, (std::vector<Clock::Duration>{8s, 28s, 68s}));
}

TEST(Scheduler, AnExceptionLeavingAJobEndsThatJobAloneAndIsReported) {
  FakeClock clock(FakeClock::Mode::kAutoAdvance);
  testing::internal::CaptureStderr();
  std::atomic<bool> other_ran{false};
  {
    Scheduler scheduler(clock, 1);
    scheduler.run_after(1s, [] { throw FatalError("no handle"); });
    scheduler.run_after(2s, [&] { other_ran = true; });
    scheduler.wait_until_idle();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal error in a task: no handle\n");
  EXPECT_TRUE(other_ran);
}

TEST(Scheduler, ItsEndWaitsForTheRunningJobAndDropsTheOthers) {
  FakeClock clock(FakeClock::Mode::kManual);
  std::atomic<bool> started{false}, finished{false}, later_ran{false};
  // A copy goes into the 1 h job's closure; a use count of 1 afterwards shows that closure was
  // destroyed with the dropped job.
  auto held = std::make_shared<int>(0);
  {
    Scheduler scheduler(clock, 1);
    scheduler.run_after(1s, [&] {
      started = true;
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    scheduler.run_after(1h, [&, held] { later_ran = true; });
    // Only the first job is due; the scope ends while it sleeps, so finished shows the destructor
    // waited for it.
    clock.advance(1s);
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(held.use_count(), 1) << "a dropped job's state was kept";
}

}  // namespace
}  // namespace vandrel
