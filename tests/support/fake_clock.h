#pragma once

// A clock whose time moves only when the code sleeps or waits (auto-advance), or only when the
// test says so (manual). Every requested sleep is recorded so tests can check a schedule.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/clock.h"

namespace vandrel::test {

class FakeClock final : public Clock {
 public:
  enum class Mode {
    kAutoAdvance,  // sleeps and timed-out waits return at once, moving time forward
    kManual,       // sleeps and waits block until advance() moves time past their end
  };

  explicit FakeClock(Mode mode = Mode::kAutoAdvance);

  TimePoint now() override;
  UtcTime utc_now() override;
  void sleep_for(Duration duration) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline, const std::function<bool()>& ready) override;

  // Moves time forward (both clocks) and wakes the sleepers whose time has come.
  void advance(Duration duration);
  // Sets the wall-clock time; the monotonic clock is left alone.
  void set_utc(UtcTime time);
  // Every duration passed to sleep_for, in order.
  std::vector<Duration> sleeps() const;
  // Threads now blocked in sleep_for or wait_until (manual mode).
  int blocked() const;
  // Time passed since the clock was made.
  Duration elapsed() const;

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Duration elapsed_{};
  UtcTime utc_;
  std::vector<Duration> sleeps_;
  int blocked_ = 0;
};

}  // namespace vandrel::test
