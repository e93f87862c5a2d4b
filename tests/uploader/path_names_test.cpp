#include "uploader/path_names.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOfAnIllFormedSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"חשבונית.pdf", "חשבונית.pdf"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82"
       "A",
       "\uFFFD"
       "A"},                                   // a truncated three-byte sequence is one subpart
      {"\xE2\x82", "\uFFFD"},                  // truncated at the end
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // U+1F600 stays
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
  EXPECT_EQ(path_text("/inbox/\xFF.pdf"), "/inbox/\uFFFD.pdf");
}

TEST(SameComponents, IgnoresSeparatorsButNotCase) {
  EXPECT_TRUE(same_components("/inbox/a.pdf", "/inbox//a.pdf"));
  EXPECT_TRUE(same_components("/inbox/a.pdf", "/inbox/./a.pdf/"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "/inbox/A.pdf"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "inbox/a.pdf"));
  EXPECT_FALSE(same_components("/inbox/a.pdf", "/inbox/../inbox/a.pdf"));
}

}  // namespace
}  // namespace vandrel
