/*
 * Implements the fake clock's two modes over one mutex-guarded state: a monotonic offset from
 * TimePoint{} and a wall-clock value that moves with it, except through set_utc. In auto-advance
 * mode, sleep_for and a timed-out wait_until move both clocks forward and return at once. In
 * manual mode they count themselves in blocked_ and wait until advance() has raised elapsed_ far
 * enough. A test can poll blocked() to know that a thread is parked before it calls advance().
 */
#include "support/fake_clock.h"

#include <chrono>

namespace vandrel::test {

using namespace std::chrono_literals;

namespace {

// A fixed, recognisable start: 2025-03-07T14:05:09Z.
Clock::UtcTime start_utc() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 14h + 5min + 9s;
}

}  // namespace

FakeClock::FakeClock(Mode mode) : mode_(mode), utc_(start_utc()) {}

Clock::TimePoint FakeClock::now() {
  std::lock_guard lock(mutex_);
  return TimePoint{} + elapsed_;
}

Clock::UtcTime FakeClock::utc_now() {
  std::lock_guard lock(mutex_);
  return utc_;
}

void FakeClock::sleep_for(Duration duration) {
  std::unique_lock lock(mutex_);
  sleeps_.push_back(duration);
  if (mode_ == Mode::kAutoAdvance) {
    // A zero or negative sleep is still recorded but moves neither clock.
    if (duration > Duration::zero()) {
      elapsed_ += duration;
      utc_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
    return;
  }
  // The wake time is fixed now: with 5s elapsed and a 3s sleep, advance(2s) releases nothing, and
  // a further advance(1s) releases it at 8s.
  const Duration wake_at = elapsed_ + duration;
  ++blocked_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return elapsed_ >= wake_at; });
  --blocked_;
}

bool FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (mode_ == Mode::kAutoAdvance) {
    std::lock_guard own(mutex_);
    // The deadline as an offset from TimePoint{}; time only moves forward, so a deadline already
    // passed leaves both clocks alone and the wait still reports a timeout.
    const Duration target = deadline - TimePoint{};
    if (target > elapsed_) {
      utc_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - elapsed_);
      elapsed_ = target;
    }
    return false;
  }
  {
    std::lock_guard own(mutex_);
    ++blocked_;
    changed_.notify_all();
  }
  bool result = false;
  // Polls both the predicate and the fake time, because advance() notifies only changed_, never
  // the caller's `cv`.
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (now() >= deadline) break;
    // The waker notifies `cv`, which the clock does not know; look again every millisecond.
    cv.wait_for(lock, 1ms);
  }
  std::lock_guard own(mutex_);
  --blocked_;
  return result;
}

void FakeClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  elapsed_ += duration;
  utc_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  changed_.notify_all();
}

void FakeClock::set_utc(UtcTime time) {
  std::lock_guard lock(mutex_);
  utc_ = time;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

int FakeClock::blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_;
}

Clock::Duration FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return elapsed_;
}

}  // namespace vandrel::test
