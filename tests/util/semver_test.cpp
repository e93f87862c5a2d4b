/*
 * Checks parse_semver against a table: each text either parses to the listed major, minor, patch,
 * pre-release identifiers and build text, or is refused. The refusals cover a missing or extra
 * number, leading zeros in a number or numeric identifier, an empty identifier or build,
 * non-ASCII, spaces, a prefix and a major one past the largest 64-bit unsigned value.
 */
#include "util/semver.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(SemVer, ReadsVersionsStrictly) {
  struct Case {
    const char* text;
    bool ok;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.4.3", true, {0, 4, 3, {}, ""}},
      {"10.20.30", true, {10, 20, 30, {}, ""}},
      {"1.0.0-alpha.1", true, {1, 0, 0, {"alpha", "1"}, ""}},
      {"1.0.0-rc.1+build.007", true, {1, 0, 0, {"rc", "1"}, "build.007"}},
      {"1.0.0+20130313144700", true, {1, 0, 0, {}, "20130313144700"}},
      {"1.0.0-0a.x-y", true, {1, 0, 0, {"0a", "x-y"}, ""}},
      {"", false, {}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-é", false, {}},
      {" 1.0.0", false, {}},
      {"1.0.0 ", false, {}},
      {"v1.0.0", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // The fields are compared only when both sides expect a value, so a refused text never
    // dereferences an empty result.
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace vandrel
