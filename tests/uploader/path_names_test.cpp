/*
 * Tests three path helpers. display_name gives a path's last real component as a readable name,
 * path_text turns path bytes into valid UTF-8, and same_components compares two paths component by
 * component.
 */
#include "uploader/path_names.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(DisplayName, IsTheLastComponentOrDocument) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/inbox/scan.pdf", "scan.pdf"},
      {"/inbox/scan.pdf/", "scan.pdf"},
      {"/inbox/./scan.pdf/.", "scan.pdf"},
      {"scan.pdf", "scan.pdf"},
      {"/inbox/קבלה.png", "קבלה.png"},
      {"/inbox/\xFF.pdf", "document"},
      {"/inbox/..", "document"},
      {"/", "document"},
      {".", "document"},
      {"", "document"},
  };
  // Trailing slashes and "." components are skipped. A last component of "..", no component at
  // all, or bytes that are not valid UTF-8 give the fallback name document.
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
  EXPECT_EQ(path_text("/inbox/\xFF.pdf"), "/inbox/\uFFFD.pdf");
  // One replacement for each maximal ill-formed part.
  EXPECT_EQ(path_text("/inbox/\xE2\x82.pdf"), "/inbox/\uFFFD.pdf");
  // The two- and three-byte cases here get one replacement per byte, while the cut-short sequence
  // above got only one. A well-formed four-byte character passes through unchanged.
  EXPECT_EQ(path_text("/inbox/\xC0\xAF.pdf"), "/inbox/\uFFFD\uFFFD.pdf");
  EXPECT_EQ(path_text("/inbox/\xED\xA0\x80.pdf"), "/inbox/\uFFFD\uFFFD\uFFFD.pdf");
  EXPECT_EQ(path_text("/inbox/\xF0\x9F\x98\x80.pdf"), "/inbox/\xF0\x9F\x98\x80.pdf");
}

// Repeated separators, "." and a trailing slash do not matter. Case does, and so does relative
// against absolute. ".." is not resolved, so it also makes a difference.
TEST(SameComponents, IgnoresSeparatorsButNotCase) {
  EXPECT_TRUE(same_components("/inbox/a.pdf", "/inbox//a.pdf"));
  EXPECT_TRUE(same_components("/inbox/a.pdf", "/inbox/./a.pdf/"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "/inbox/A.pdf"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "inbox/a.pdf"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "/inbox/../inbox/a.pdf"));
}

}  // namespace
}  // namespace vandrel
