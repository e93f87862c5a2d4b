/*
 * Counts the process's threads as entries of /proc/self/task, once that count has stopped
 * changing.
 */
#include "support/thread_count.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace vandrel::test {

namespace {

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

}  // namespace

size_t settled_thread_count() {
  size_t last = thread_count();
  // Checks up to 200 times, 5 ms apart (about one second); if the count never holds still, the
  // last one is returned.
  for (int round = 0; round < 200; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = thread_count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

}  // namespace vandrel::test
