/*
 * Checks utc_time_text, which writes a UTC time as a date, a time and a +00:00 offset, with a
 * fraction only when it is not zero.
 */
#include "util/utc_time.h"

#include <gtest/gtest.h>

#include "runtime/clock.h"

namespace vandrel {
namespace {

using namespace std::chrono;

TEST(UtcTimeText, FractionHasTheFewestOfThreeSixOrNineDigits) {
  const Clock::UtcTime second = sys_days{year{2025} / 3 / 7} + 14h + 5min + 9s;
  struct Case {
    nanoseconds past;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-07T14:05:09+00:00"},
      {120ms, "2025-03-07T14:05:09.120+00:00"},
      {123456us, "2025-03-07T14:05:09.123456+00:00"},
      {123456700ns, "2025-03-07T14:05:09.123456700+00:00"},
      {1ns, "2025-03-07T14:05:09.000000001+00:00"},
  };
  // 120ms shows as .120 rather than .12, and 123456700ns keeps all nine digits.
  for (const auto& c : cases)
    EXPECT_EQ(utc_time_text(second + duration_cast<system_clock::duration>(c.past)), c.text);
}

TEST(UtcTimeText, DatesBeforeAndAfterTheEpochAndLeapDays) {
  EXPECT_EQ(utc_time_text(Clock::UtcTime{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(utc_time_text(sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s),
            "2024-02-29T23:59:59+00:00");
  // Half a second before the epoch must still print the fraction counted forward from the second
  // 23:59:59.
  EXPECT_EQ(utc_time_text(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
}

}  // namespace
}  // namespace vandrel
