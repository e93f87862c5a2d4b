#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pairing/computer_name.h"
#include "pairing/login_address.h"
#include "util/query_encoding.h"
#include "util/utf8.h"

namespace vandrel {
namespace {

TEST(QueryEncoding, UnreservedBytesStayAndEveryOtherByteIsUpperCaseHex) {
  EXPECT_EQ(encode_query_value("AZaz09-._~"), "AZaz09-._~");
  // A space, the Hebrew letter mem (D7 9E) byte by byte, and the characters that carry meaning
  // in an address.
  EXPECT_EQ(encode_query_value("my pc \xD7\x9E"), "my%20pc%20%D7%9E");
  EXPECT_EQ(encode_query_value("a&b=c#d?e/f+g%"), "a%26b%3Dc%23d%3Fe%2Ff%2Bg%25");
  EXPECT_EQ(encode_query_value(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_utf8_lossy("plain \xD7\x9E"), "plain \xD7\x9E");
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "b"),
            "a" + fffd + "b");
  // A truncated three-byte sequence is one maximal invalid part, then the next byte starts anew.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"
                              "x"),
            fffd + "x");
  // Surrogates and overlong forms are not UTF-8.
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), fffd + fffd);
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

TEST(ComputerName, HostNameAsTextWithAFallbackWhenThereIsNone) {
  EXPECT_EQ(computer_name_from("office-pc"), "office-pc");
  EXPECT_EQ(computer_name_from(std::string("pc\xFF")), "pc\xEF\xBF\xBD");
  EXPECT_EQ(computer_name_from(std::nullopt), kFallbackComputerName);
  EXPECT_EQ(computer_name_from(""), kFallbackComputerName);
  EXPECT_FALSE(computer_name().empty());
}

TEST(LoginAddress, TokenIsOneQueryValueWhateverItHolds) {
  EXPECT_EQ(login_address("https://app.example", "tok-EN_1.2~3"),
            "https://app.example/desktop/login?token=tok-EN_1.2~3");
  EXPECT_EQ(login_address("https://app.example", "x&next=https://evil.example#frag"),
            "https://app.example/desktop/login?token=x%26next%3Dhttps%3A%2F%2Fevil.example%23frag");
}

}  // namespace
}  // namespace vandrel
