#include "util/utf16.h"

#include <gtest/gtest.h>

#include "credentials/api_key_store.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using Bytes = std::string;

// Texts and their UTF-16LE code units: the length that the store's limit counts, and the
// earlier stored form decoded back.
TEST(SecretEncoding, KeyTextAndItsUtf16leUnits) {
  struct Case {
    std::string text;
    Bytes units;
  } cases[] = {
      {"", ""},
      {"A", Bytes("A\0", 2)},
      {std::string("a\0b", 3), Bytes("a\0\0\0b\0", 6)},
      {"\x7f\xc2\x80", Bytes("\x7f\0\x80\0", 4)},
      {"é", Bytes("\xe9\0", 2)},
      {"א", "\xd0\x05"},
      {"€", "\xac\x20"},
      {"\xef\xbf\xbf", "\xff\xff"},                    // U+FFFF
      {"\xf0\x90\x80\x80", Bytes("\0\xd8\0\xdc", 4)},  // U+10000
      {"🔑", "\x3d\xd8\x11\xdd"},
      {"\xf4\x8f\xbf\xbf", "\xff\xdb\xff\xdf"},  // U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16_length(c.text), c.units.size() / 2);
    EXPECT_EQ(utf8_from_utf16le(c.units), c.text);
  }
}

TEST(SecretEncoding, TextThatIsNotUtf8HasNoLength) {
  for (std::string bad : {"\x80", "a\xff", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf",
                          "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "\xe2\x82", "\xf0\x9f\x94", "\xc3\x28"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(utf16_length(bad), std::nullopt);
  }
}

TEST(SecretEncoding, OddLengthsAndUnpairedSurrogatesAreNoText) {
  for (const Bytes& bad : {
           Bytes("A"), Bytes("A\0B", 3), Bytes("\0\xd8", 2),  // high surrogate at the end
           Bytes("\0\xdc"
                 "A\0",
                 4),  // low surrogate first
           Bytes("\x3d\xd8"
                 "A\0",
                 4),                           // high surrogate before a letter
           Bytes("\x3d\xd8\x3d\xd8\x11\xdd"),  // two high surrogates
       }) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(utf8_from_utf16le(bad), std::nullopt);
  }
}

// The store's own logic over an in-memory backend: what it passes on and what it refuses.
TEST(ApiKeyStoreLogic, PassesTheBackendsAnswersOn) {
  test::TestApp t;
  ASSERT_TRUE(store_api_key(t, "key").ok());
  EXPECT_EQ(*t.credentials.read(*credential_entry()), "key");

  EXPECT_FALSE(store_api_key(t, "bad\xff").ok());
  EXPECT_EQ(read_api_key(t), "key");

  t.credentials.fail_with("Couldn't access platform secure storage: locked");
  EXPECT_EQ(read_api_key(t), std::nullopt);
  auto stored = store_api_key(t, "other");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Couldn't access platform secure storage: locked");
  auto erased = erase_api_key(t);
  ASSERT_FALSE(erased.ok());
  EXPECT_EQ(erased.error(), "Couldn't access platform secure storage: locked");
}

}  // namespace
}  // namespace vandrel
