#pragma once

// Plays a manual clock through the jobs of a scheduler: moves the clock to the moment of each
// waiting job in turn and lets what fell due run, until no job waits.

#include <vector>

#include "runtime/scheduler.h"
#include "support/fake_clock.h"

namespace vandrel::test {

// Gives the waits between those moments, each measured from the moment before it (or from now).
inline std::vector<Clock::Duration> run_scheduled(FakeClock& clock, Scheduler& scheduler) {
  std::vector<Clock::Duration> waits;
  scheduler.wait_until_idle();
  while (const auto due = scheduler.next_due()) {
    const auto wait = *due - clock.now();
    waits.push_back(wait);
    clock.advance(wait);
    scheduler.wait_until_idle();
  }
  return waits;
}

}  // namespace vandrel::test
