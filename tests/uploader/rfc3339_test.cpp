#include "util/rfc3339.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsTheFormsItAllows) {
  const sys_seconds base = sys_days{year{2025} / 3 / 7} + 14h + 5min + 9s;
  struct Case {
    const char* text;
    UtcInstant instant;
  } cases[] = {
      {"2025-03-07T14:05:09+00:00", {base}},
      {"2025-03-07T14:05:09Z", {base}},
      {"2025-03-07t14:05:09z", {base}},
      {"2025-03-07 14:05:09Z", {base}},
      {"2025-03-07T14:05:09.123456700+00:00", {base, 123456700ns}},
      {"2025-03-07T14:05:09.5Z", {base, 500ms}},
      {"2025-03-07T14:05:09.1234567891234Z", {base, 123456789ns}},
      {"2025-03-07T16:05:09+02:00", {base}},
      {"2025-03-07T13:35:09-00:30", {base}},
      {"2025-03-07T14:04:60Z", {base - 9s}},  // a leap second reads as the next minute
      {"2024-02-29T00:00:00Z", {sys_days{year{2024} / 2 / 29}}},
      {"0001-01-01T00:00:00Z", {sys_days{year{1} / 1 / 1}}},
      {"9999-12-31T23:59:59.999999999Z", {sys_days{year{9999} / 12 / 31} + 86399s, 999999999ns}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_TRUE(*parsed == c.instant) << c.text;
  }
}

TEST(Rfc3339, RejectsEverythingElse) {
  for (const char* text : {
           "",
           "yesterday",
           "2025-03-07",
           "2025-03-07T14:05:09",         // no offset
           "2025-03-07T14:05Z",           // no seconds
           "2025-03-07T14:05:09.Z",       // a point without digits
           "2025-03-07T14:05:09+0200",    // offset without colon
           "2025-03-07T14:05:09+02",      // offset without minutes
           "2025-03-07T14:05:09Z ",       // something follows
           "2025-03-07T14:05:09+00:00x",  //
           "2025-3-07T14:05:09Z",         // one-digit month
           "25-03-07T14:05:09Z",          // two-digit year
           "2025-03-07_14:05:09Z",        // other separator
           "2025-13-07T14:05:09Z",        // month 13
           "2025-02-29T14:05:09Z",        // not a leap year
           "2025-04-31T14:05:09Z",        //
           "2025-03-07T24:00:00Z",        // hour 24
           "2025-03-07T14:60:09Z",        // minute 60
           "2025-03-07T14:05:61Z",        // second 61
           "2025-03-07T14:05:09+24:00",   // offset out of range
           "2025-03-07T14:05:09\xE2\x88\x92"
           "02:00",  // a minus sign that is not ASCII
       })
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

}  // namespace
}  // namespace vandrel
