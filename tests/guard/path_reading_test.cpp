#include "guard/path_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vandrel {
namespace {

bool has_reading(std::string_view path, const std::string& reading) {
  const auto readings = path_readings(path);
  return readings && std::find(readings->begin(), readings->end(), reading) != readings->end();
}

TEST(PathReadings, DecodeFoldResolveAndTakeRunsOfSlashAsOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Desktop//%6Cogin/", "/desktop/login/"},
      {"/desktop/%25256Cogin", "/desktop/login"},
      {"/a%5Cb%2F%2Fc", "/a/b/c"},
      {"/%zz%", "/%zz%"},
      {std::string("/a%00b", 6), std::string("/a\0b", 4)},
      // Escapes that decoding completes.
      {"/desktop/%%36%63ogin", "/desktop/login"},
      {"/desktop/%6%63ogin", "/desktop/login"},
      // Segment parameters, in every segment, written or escaped.
      {"/desktop;x/login", "/desktop/login"},
      {"/;x/desktop;/login;a=b", "/desktop/login"},
      {"/desktop%3Bx/login", "/desktop/login"},
      // Dot segments that decoding or parameters make.
      {"/x/..%2Fdesktop/login", "/desktop/login"},
      {"/x/%2e%2e%2fdesktop/login", "/desktop/login"},
      {"/x/%252e%252e/desktop/login", "/desktop/login"},
      {"/desktop/.%2Flogin", "/desktop/login"},
      {"/x/..;/desktop/login", "/desktop/login"},
      {"/../../desktop/login", "/desktop/login"},
      {"/a/b/..%2F..%2F..%2Fc", "/c"},
      // Characters that fold to ASCII, and one that folds to nothing.
      {"/de%C5%BFktop/login", "/desktop/login"},
      {"/des%E2%84%AAtop/login", "/desktop/login"},
      {"/%EF%BD%84esktop/login", "/desktop/login"},
      {"/%F0%9D%90%9Desktop/log%C4%B1n", "/desktop/login"},
      {"/desk%C2%ADtop/%E2%80%8Blogin", "/desktop/login"},
      {"/x/%E2%80%A5/desktop%EF%BC%8Flogin", "/desktop/login"},
      {"/desktop/%C1%AC%E0%81%AFgin", "/desktop/login"},  // overlong forms of "l" and "o"
      // What folds to no ASCII stays as written; a byte that starts no sequence too.
      {"/%D7%A9%D7%9C%D7%95%D7%9D", "/\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"/caf%C3%A9/%E6%97%A5", "/caf\xc3\xa9/\xe6\x97\xa5"},
      {"/%FF%C5/%ED%A0%80", "/\xff\xc5/\xed\xa0\x80"},
  };
  for (const auto& [path, reading] : cases) {
    const auto readings = path_readings(path);
    ASSERT_TRUE(readings) << path;
    EXPECT_EQ(readings->back(), reading) << path;
  }
}

TEST(PathReadings, KeepTheReadingsOfServersThatDecodeLessOrResolveNothing) {
  // A server that decodes once reads "%2e%2e" where one that decodes twice resolves it away.
  EXPECT_TRUE(has_reading("/desktop/login/%252e%252e", "/desktop/login/%2e%2e"));
  // One that takes "..;" as a name, and one that keeps dot segments.
  EXPECT_TRUE(has_reading("/desktop/login/..;/x", "/desktop/login/..;/x"));
  EXPECT_TRUE(has_reading("/desktop/login/%2e%2e/x", "/desktop/login/../x"));
  EXPECT_EQ(path_readings("/desktop/login/..;/x")->back(), "/desktop/x");
}

TEST(PathReadings, NoneWhenServersMayReadItInTwoWaysOrItNeverSettles) {
  // "/desktop//../login" is "/desktop/login" to a server that resolves before it takes runs of
  // "/" as one, and "/login" to one that does it after.
  EXPECT_FALSE(path_readings("/desktop/%2F..%2Flogin"));
  EXPECT_FALSE(path_readings("/desktop//..;/login"));
  EXPECT_TRUE(path_readings("//..%2Fdesktop"));  // both read "/desktop"
  // Each round of decoding takes one "25" away.
  std::string nested = "/%";
  for (int round = 0; round <= kMaxDecodeRounds; ++round) nested += "25";
  EXPECT_FALSE(path_readings(nested + "x"));
  EXPECT_TRUE(path_readings("/%25252525252525252525x"));
}

}  // namespace
}  // namespace vandrel
