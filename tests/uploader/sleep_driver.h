#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "support/fake_clock.h"

namespace vandrel::test {

// Plays the world on a manual clock: each time the code under test sleeps, runs `between` with
// the sleep's length and then lets the sleep end, unless `between` says to hold it (and every
// sleep after it).
class SleepDriver {
 public:
  SleepDriver(FakeClock& clock, std::function<bool(Clock::Duration)> between)
      : thread_([this, &clock, between = std::move(between)] {
          size_t served = 0;
          while (!stop_) {
            if (clock.sleeps().size() > served && clock.blocked() > 0) {
              const auto sleep = clock.sleeps()[served++];
              if (!between(sleep)) return;
              clock.advance(sleep);
            } else {
              std::this_thread::yield();
            }
          }
        }) {}
  ~SleepDriver() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vandrel::test
