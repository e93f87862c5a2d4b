/*
 * Implements Clock with the steady clock for waits, the system clock for UTC times, and the
 * thread's real sleep and condition-variable wait.
 */
#include "runtime/clock.h"

#include <thread>

namespace vandrel {

Clock::TimePoint SystemClock::now() { return std::chrono::steady_clock::now(); }

Clock::UtcTime SystemClock::utc_now() { return std::chrono::system_clock::now(); }

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             TimePoint deadline, const std::function<bool()>& ready) {
  // False only when the deadline passed while ready() still did not hold.
  return cv.wait_until(lock, deadline, ready);
}

}  // namespace vandrel
