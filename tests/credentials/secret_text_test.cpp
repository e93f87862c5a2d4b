#include "platform/linux/secret_text.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using Bytes = std::string;

// Which form a secret is read in, as the content type and its bytes say.
TEST(SecretText, TextAsItStandsTheEarlierFormDecoded) {
  constexpr const char* kText = "text/plain";
  constexpr const char* kBytes = "application/octet-stream";
  const struct {
    Bytes secret;
    const char* content_type;
    std::optional<std::string> text;
  } cases[] = {
      {"vk_live_1", kText, "vk_live_1"},
      {"מפתח 🔑", kText, "מפתח 🔑"},
      {"", kText, ""},
      {"", kBytes, ""},
      // The earlier form, as gnome-keyring gives it back: "text/plain" like everything else.
      {Bytes("v\0k\0", 4), kText, "vk"},
      {Bytes("v\0k\0", 4), kBytes, "vk"},
      {"\xde\x05\xe4\x05", kText, "מפ"},  // not UTF-8, so not text
      // Code units that happen to be UTF-8 without a zero byte: only the content type, where the
      // store keeps it, tells them apart.
      {"\x2d\x4e", kBytes, "中"},
      {"\x2d\x4e", kText, "-N"},
      {"\x2d\x4e", "", "-N"},
      // The earlier form that does not decode.
      {Bytes("a\0b", 3), kText, std::nullopt},
      {"\x3d\xd8", kBytes, std::nullopt},
      {"vk\xff", kText, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.secret) + " " + c.content_type);
    EXPECT_EQ(text_of_secret(c.secret, c.content_type), c.text);
  }
}

TEST(SecretText, TextWithAZeroByteIsNotWritten) {
  EXPECT_TRUE(check_secret_text("vk_live_מפתח").ok());
  EXPECT_TRUE(check_secret_text("").ok());
  EXPECT_FALSE(check_secret_text(Bytes("vk\0", 3)).ok());
}

}  // namespace
}  // namespace vandrel
