#include "credentials/secret_encoding.h"

#include <gtest/gtest.h>

#include <vector>

#include "credentials/api_key_store.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SecretEncoding, KeyTextAndItsUtf16leUnits) {
  struct Case {
    std::string text;
    Bytes units;
  } cases[] = {
      {"", {}},
      {"A", {0x41, 0x00}},
      {std::string("a\0b", 3), {0x61, 0x00, 0x00, 0x00, 0x62, 0x00}},
      {"\x7f\xc2\x80", {0x7f, 0x00, 0x80, 0x00}},
      {"é", {0xe9, 0x00}},
      {"א", {0xd0, 0x05}},
      {"€", {0xac, 0x20}},
      {"\xef\xbf\xbf", {0xff, 0xff}},                  // U+FFFF
      {"\xf0\x90\x80\x80", {0x00, 0xd8, 0x00, 0xdc}},  // U+10000
      {"🔑", {0x3d, 0xd8, 0x11, 0xdd}},
      {"\xf4\x8f\xbf\xbf", {0xff, 0xdb, 0xff, 0xdf}},  // U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto encoded = utf16le_from_utf8(c.text);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(encoded->bytes(), c.units);
    EXPECT_EQ(utf8_from_utf16le(SecretBytes(c.units)), c.text);
  }
}

TEST(SecretEncoding, TextThatIsNotUtf8IsRefused) {
  for (std::string bad : {"\x80", "a\xff", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf",
                          "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "\xe2\x82", "\xf0\x9f\x94", "\xc3\x28"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(utf16le_from_utf8(bad).ok());
  }
}

TEST(SecretEncoding, OddLengthsAndUnpairedSurrogatesAreNoText) {
  for (const Bytes& bad : {
           Bytes{0x41}, Bytes{0x41, 0x00, 0x42}, Bytes{0x00, 0xd8},  // high surrogate at the end
           Bytes{0x00, 0xdc, 0x41, 0x00},                            // low surrogate first
           Bytes{0x3d, 0xd8, 0x41, 0x00},              // high surrogate before a letter
           Bytes{0x3d, 0xd8, 0x3d, 0xd8, 0x11, 0xdd},  // two high surrogates
       }) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(utf8_from_utf16le(SecretBytes(bad)), std::nullopt);
  }
}

// The store's own logic over an in-memory backend: what it passes on and what it refuses.
TEST(ApiKeyStoreLogic, PassesTheBackendsAnswersOn) {
  test::TestApp t;
  ASSERT_TRUE(store_api_key(t, "key").ok());
  EXPECT_EQ(t.credentials.read(*credential_entry())->bytes(), (Bytes{'k', 0, 'e', 0, 'y', 0}));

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
