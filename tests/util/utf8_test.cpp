#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vandrel {
namespace {

using namespace std::string_literals;

TEST(Utf8, ReadsOneCodePointOrItsMaximalIllFormedSubpart) {
  struct Case {
    std::string bytes;
    size_t at;
    char32_t value;
    size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"A", 0, U'A', 1, true},
      {"\0"s, 0, 0, 1, true},
      {"\x7F", 0, 0x7F, 1, true},
      {"\xC2\x80", 0, 0x80, 2, true},
      {"\xDF\xBF", 0, 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0, 0x800, 3, true},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3, true},  // just below the surrogates
      {"\xEE\x80\x80", 0, 0xE000, 3, true},  // just above them
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4, true},
      {"\xF0\x9F\x94\x91", 0, 0x1F511, 4, true},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      {"x\xE2\x82\xACy", 1, 0x20AC, 3, true},  // from inside a text, stopping before its rest
      {"\xE2\x82\xAC\xE2\x82\xAC", 3, 0x20AC, 3, true},
      // Overlong forms.
      {"\xC0\x80", 0, 0xFFFD, 1, false},
      {"\xC1\xBF", 0, 0xFFFD, 1, false},
      {"\xE0\x80\x80", 0, 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0, 0xFFFD, 1, false},
      {"\xF0\x80\x80\x80", 0, 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0, 0xFFFD, 1, false},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0xFFFD, 1, false},
      {"\xED\xBF\xBF", 0, 0xFFFD, 1, false},
      // Beyond U+10FFFF.
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0, 0xFFFD, 1, false},
      {"\xF7\xBF\xBF\xBF", 0, 0xFFFD, 1, false},
      // No lead byte.
      {"\x80", 0, 0xFFFD, 1, false},
      {"\xBF\x80", 0, 0xFFFD, 1, false},
      {"\xFF", 0, 0xFFFD, 1, false},
      {"\xE2\x82\xAC", 1, 0xFFFD, 1, false},
      // Truncated by the end of the text: the whole prefix is one subpart.
      {"\xC2", 0, 0xFFFD, 1, false},
      {"\xE2\x82", 0, 0xFFFD, 2, false},
      {"\xF0\x9F", 0, 0xFFFD, 2, false},
      {"\xF0\x9F\x94", 0, 0xFFFD, 3, false},
      {"a\xF0\x9F\x94", 1, 0xFFFD, 3, false},
      // Truncated by a byte that does not continue the sequence.
      {"\xC3\x28", 0, 0xFFFD, 1, false},
      {"\xE2\x28\xA1", 0, 0xFFFD, 1, false},
      {"\xE2\x82\x28", 0, 0xFFFD, 2, false},
      {"\xF0\x9F\x94\x28", 0, 0xFFFD, 3, false},
      {"\xF0\x9F\x94\xF0\x9F\x94\x91", 0, 0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " at " + std::to_string(c.at));
    const CodePoint read = read_code_point(c.bytes, c.at);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.length, c.length);
    EXPECT_EQ(read.valid, c.valid);
  }
}

TEST(Utf8, WritesTheShortestFormAndReplacesWhatIsNoScalarValue) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.code_point));
    std::string out = "a";
    append_code_point(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes);
  }
}

// Every scalar value, written and read back: the writer and the reader agree on each, and the
// writer's form is valid UTF-8 of the shortest length.
TEST(Utf8, EveryScalarValueSurvivesAWriteAndARead) {
  std::string bytes;
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point == 0xD800) code_point = 0xE000;
    bytes.clear();
    append_code_point(bytes, code_point);
    const size_t shortest = code_point < 0x80      ? 1
                            : code_point < 0x800   ? 2
                            : code_point < 0x10000 ? 3
                                                   : 4;
    const CodePoint read = read_code_point(bytes, 0);
    if (bytes.size() != shortest || !read.valid || read.value != code_point ||
        read.length != shortest || !is_valid_utf8(bytes)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(code_point) << " written as "
                    << testing::PrintToString(bytes) << " read as U+"
                    << static_cast<uint32_t>(read.value);
      return;
    }
  }
}

// Validation passes runs of ASCII a word at a time; a sequence is judged the same wherever it
// falls against those words.
TEST(Utf8, ValidityDoesNotDependOnWhereASequenceFalls) {
  const struct {
    std::string sequence;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},
      {"\xF0\x9F\x94\x91", true},
      {"\xFF", false},
      {"\x80", false},
      {"\xED\xA0\x80", false},
      {"\xE2\x82", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    for (size_t at = 0; at <= 17; ++at) {
      for (const size_t after : {size_t(0), size_t(9)}) {
        const std::string text = std::string(at, 'a') + c.sequence + std::string(after, 'b');
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(is_valid_utf8(text), c.valid);
        EXPECT_EQ(decode_utf8_lossy(text) == text, c.valid);
      }
    }
  }
}

}  // namespace
}  // namespace vandrel
