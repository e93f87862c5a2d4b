#pragma once

// Jobs that run at a moment of the clock and hold no thread while they wait for it. One thread
// keeps the deadlines; each job that falls due runs on a small pool, so that a slow job delays
// neither the deadlines nor more than one pool thread. However many jobs wait, the scheduler
// holds at most its timer thread and `pool_threads` threads, started as the jobs first need them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace vandrel {

inline constexpr size_t kSchedulerPoolThreads = 4;

class Scheduler {
 public:
  explicit Scheduler(Clock& clock, size_t pool_threads = kSchedulerPoolThreads);
  // Drops the jobs that have not started and waits for those that run.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `job` on the pool once the clock has reached `at`; jobs due at the same moment run in
  // the order in which they were given. An exception that leaves a job is a fatal error of that
  // job alone, as for a task of the runtime.
  void run_at(Clock::TimePoint at, std::function<void()> job);
  void run_after(Clock::Duration wait, std::function<void()> job);

  // Jobs not yet finished: waiting for their moment, for a pool thread, or running.
  size_t pending() const;
  // When the earliest job still waiting for its moment falls due.
  std::optional<Clock::TimePoint> next_due() const;
  // Waits until nothing more happens before the clock moves: no job is due, queued or running.
  // On a clock that moves by itself (a fake one that moves on every wait), every job has run.
  void wait_until_idle();

 private:
  struct Timer {
    Clock::TimePoint at;
    uint64_t order;
    std::function<void()> job;
  };
  static bool later(const Timer& a, const Timer& b);

  void keep_time();
  void serve();
  bool idle_locked() const;

  Clock& clock_;
  const size_t pool_threads_;

  mutable std::mutex mutex_;
  std::condition_variable timers_changed_;
  std::condition_variable work_ready_;
  std::condition_variable progress_;
  std::vector<Timer> timers_;  // a heap, earliest first
  uint64_t given_ = 0;
  std::deque<std::function<void()>> ready_;
  size_t running_ = 0;
  // The timer thread waits for the earliest deadline (or for a first one) as the heap holds it.
  bool waiting_ = false;
  bool stopping_ = false;
  std::thread timer_thread_;
  std::vector<std::thread> pool_;
};

}  // namespace vandrel
