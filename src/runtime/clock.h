#pragma once

// Time as the program sees it. Every wait goes through a Clock so that tests can check schedules
// without sleeping them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vandrel {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using UtcTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for waits and deadlines.
  virtual TimePoint now() = 0;
  // Wall-clock time, for the times written into records and logs.
  virtual UtcTime utc_now() = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Waits on `cv` (with `lock` held) until `ready()` holds or `deadline` passes; gives `ready()`.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline, const std::function<bool()>& ready) = 0;
};

// The real clocks of the system.
class SystemClock final : public Clock {
 public:
  TimePoint now() override;
  UtcTime utc_now() override;
  void sleep_for(Duration duration) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline, const std::function<bool()>& ready) override;
};

}  // namespace vandrel
