/*
 * run_at pushes each job onto a heap ordered by deadline, then by the order it was given. A timer
 * thread, started with the first job, moves each due job to the ready queue and adds pool threads
 * up to pool_threads_; pool threads run the jobs under run_guarded. A single mutex guards all of
 * this state, and waiting_ together with progress_ lets wait_until_idle see when nothing more can
 * happen until the clock moves.
 */
#include "runtime/scheduler.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/task_guard.h"

namespace vandrel {

Scheduler::Scheduler(Clock& clock, size_t pool_threads)
    : clock_(clock), pool_threads_(std::max<size_t>(pool_threads, 1)) {}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  timers_changed_.notify_all();
  work_ready_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  for (auto& thread : pool_) thread.join();
}

bool Scheduler::later(const Timer& a, const Timer& b) {
  // The comparison is inverted so the std heap functions keep the earliest deadline at the front;
  // equal deadlines fall back to order, so of two jobs due together with order 3 and 5, the one
  // with 3 runs first.
  return a.at != b.at ? a.at > b.at : a.order > b.order;
}

void Scheduler::run_at(Clock::TimePoint at, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Jobs given once stopping has begun are dropped.
    if (stopping_) return;
    timers_.push_back(Timer{at, given_++, std::move(job)});
    std::push_heap(timers_.begin(), timers_.end(), later);
    if (!timer_thread_.joinable()) timer_thread_ = std::thread([this] { keep_time(); });
    // Only a new earliest deadline changes what the timer thread waits for.
    if (timers_.front().order != given_ - 1) return;
    // Cleared under the lock so that wait_until_idle cannot report idle before the timer thread
    // has looked at the new earliest deadline.
    waiting_ = false;
  }
  timers_changed_.notify_one();
}

void Scheduler::run_after(Clock::Duration wait, std::function<void()> job) {
  run_at(clock_.now() + wait, std::move(job));
}

size_t Scheduler::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size() + ready_.size() + running_;
}

std::optional<Clock::TimePoint> Scheduler::next_due() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.front().at;
}

void Scheduler::wait_until_idle() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return idle_locked(); });
}

bool Scheduler::idle_locked() const {
  if (!ready_.empty() || running_ > 0) return false;
  // With a timer pending, idle only when the timer thread is already waiting for it and it is not
  // yet due.
  return timers_.empty() || (waiting_ && clock_.now() < timers_.front().at);
}

void Scheduler::keep_time() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      waiting_ = true;
      progress_.notify_all();
      timers_changed_.wait(lock, [&] { return stopping_ || !timers_.empty(); });
      waiting_ = false;
      continue;
    }
    const auto due = timers_.front().at;
    if (clock_.now() < due) {
      waiting_ = true;
      progress_.notify_all();
      // Wakes early only to stop or for a new, earlier deadline at the heap front; a later timer
      // does not cut the wait short.
      clock_.wait_until(timers_changed_, lock, due,
                        [&] { return stopping_ || timers_.front().at < due; });
      waiting_ = false;
      continue;
    }
    std::pop_heap(timers_.begin(), timers_.end(), later);
    ready_.push_back(std::move(timers_.back().job));
    timers_.pop_back();
    // A thread more only when every one there is already has a job to run. One that cannot be
    // made now is tried again with the next job that falls due.
    if (pool_.size() < pool_threads_ && ready_.size() + running_ > pool_.size()) {
      try {
        pool_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
      }
    }
    work_ready_.notify_one();
  }
}

void Scheduler::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
    // Stopping comes before queued work, so jobs that have not started are dropped on destruction.
    if (stopping_) return;
    auto job = std::move(ready_.front());
    ready_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(job);
    job = nullptr;  // what it holds goes before it counts as finished
    lock.lock();
    --running_;
    progress_.notify_all();
  }
}

}  // namespace vandrel
