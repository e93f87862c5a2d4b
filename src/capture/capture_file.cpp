/*
 * Builds a capture's file name from the UTC second, plus an optional number, and creates the file,
 * trying numbers 1, 2, 3 and on until a name is free.
 */
#include "capture/capture_file.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "util/os_error.h"
#include "util/private_files.h"

namespace vandrel {

std::string capture_file_name(Clock::UtcTime time, unsigned number) {
  using namespace std::chrono;
  // Flooring to whole seconds drops any fraction, so two captures within one second ask for the
  // same base name.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  char name[64];
  const int n =
      std::snprintf(name, sizeof name, "capture-%04d%02u%02u-%02d%02d%02d", int(date.year()),
                    unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                    int(clock.minutes().count()), int(clock.seconds().count()));
  // Number 1 adds no suffix; number 2 inserts "-2" just before ".png".
  if (number > 1) std::snprintf(name + n, sizeof name - size_t(n), "-%u", number);
  return std::string(name) + ".png";
}

Result<CaptureFile> create_capture_file(const std::filesystem::path& folder, Clock::UtcTime time) {
  // The bound only stops a folder that refuses every name from looping forever.
  for (unsigned number = 1; number <= 10000; ++number) {
    auto path = folder / capture_file_name(time, number);
    const int fd = open_with_mode(path, O_WRONLY | O_EXCL);
    if (fd >= 0) return CaptureFile{std::move(path), fd};
    // Only EEXIST means the name is taken and moves on to the next number; any other failure is
    // returned at once.
    if (errno != EEXIST) return os_error(errno);
  }
  return make_error("every capture name of this second is taken");
}

}  // namespace vandrel
