/*
 * Formats a system_clock time as RFC 3339 UTC text. It splits the time into whole seconds, a
 * calendar day and a time of day, then appends the shortest of a 3, 6 or 9 digit fraction.
 */
#include "util/utc_time.h"

#include <chrono>
#include <cstdio>

namespace vandrel {

std::string utc_time_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto nanos = duration_cast<nanoseconds>(time - seconds).count();
  // Flooring to days keeps times before 1970 on the right date with a non-negative time of day.
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};

  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                        int(clock.minutes().count()), int(clock.seconds().count()));
  if (nanos != 0) {
    // 120000000 ns prints ".120", and 120500000 ns prints ".120500".
    if (nanos % 1'000'000 == 0)
      n += std::snprintf(text + n, sizeof text - size_t(n), ".%03lld",
                         (long long)(nanos / 1'000'000));
    else if (nanos % 1'000 == 0)
      n += std::snprintf(text + n, sizeof text - size_t(n), ".%06lld", (long long)(nanos / 1'000));
    else
      n += std::snprintf(text + n, sizeof text - size_t(n), ".%09lld", (long long)nanos);
  }
  std::snprintf(text + n, sizeof text - size_t(n), "+00:00");
  return text;
}

}  // namespace vandrel
