/*
 * Decides when a file has settled by comparing sizes taken one check apart, with a shortcut from
 * the file's change and modification times. All waiting and time reading go through the given
 * Clock.
 */
#include "uploader/stability_wait.h"

#include <sys/stat.h>

#include <system_error>

#include "runtime/clock.h"

namespace vandrel {

namespace {

Result<uint64_t> size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return make_error("cannot read the size of " + path.string() + ": " + error.message());
  return uint64_t(size);
}

Clock::UtcTime utc_of(const timespec& time) {
  return Clock::UtcTime(std::chrono::duration_cast<Clock::UtcTime::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// Whether nothing has touched the file for longer than one check. A file whose times cannot be
// read is waited for as usual.
bool unchanged_for_a_check(Clock& clock, const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  // Both times must lie before now minus 1.5 s; e.g. with now at 100.0 s, a time of 98.4 s passes
  // and 98.6 s does not.
  const auto settled_before = clock.utc_now() - kStabilityCheckInterval;
  return utc_of(status.st_ctim) < settled_before && utc_of(status.st_mtim) < settled_before;
}

}  // namespace

Result<uint64_t> wait_until_stable(Clock& clock, const std::filesystem::path& path) {
  const auto deadline = clock.now() + kStabilityDeadline;
  auto previous = size_of(path);
  if (!previous) return previous;
  if (*previous > 0 && unchanged_for_a_check(clock, path)) return previous;
  for (;;) {
    clock.sleep_for(kStabilityCheckInterval);
    auto size = size_of(path);
    if (!size) return size;
    if (*size > 0 && *size == *previous) return size;
    previous = size;
    // The deadline is checked after a sleep, so the wait can run about one interval past 120 s. A
    // file that stays empty ends here with size 0.
    if (clock.now() > deadline) return previous;
  }
}

}  // namespace vandrel
