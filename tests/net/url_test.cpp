/*
 * Tests two functions. parse_url turns text into the normal form of a web address, or nullopt.
 * url_parts splits a normal form into scheme, host, port and path, and compares origins. The cases
 * show that the scheme is lower-cased while the host keeps its case, an empty path becomes "/",
 * dot segments are resolved, and a missing port is filled with the scheme's default. Refused
 * inputs come from a shared list in test support.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include "support/stored_addresses.h"

namespace vandrel {
namespace {

TEST(ParseUrl, GivesTheNormalFormOfAWebAddress) {
  struct Case {
    std::string text;
    std::string normal;
  } cases[] = {
      {"https://web.example.test", "https://web.example.test/"},
      {"HTTPS://Web.Example.Test", "https://Web.Example.Test/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://[::1]:8080/a?b#c", "http://[::1]:8080/a?b#c"},
      {"https://web.example.test/app/../desk", "https://web.example.test/desk"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.text), c.normal) << c.text;
}

TEST(ParseUrl, RefusesWhatIsNoWebAddressOrDoesNotReadBack) {
  for (const auto& text : test::unusable_addresses()) {
    EXPECT_EQ(parse_url(text), std::nullopt) << text;
  }
}

// Normalising twice must give the same answer, even for odd input such as credentials, a hex IPv4
// host, a bad percent escape or an IPv6 zone.
TEST(ParseUrl, ItsAnswerParsesToItselfAndHasAWebOrigin) {
  for (std::string text : {"https://web.example.test", "HTTP://WEB.example.test:80/x/./y/",
                           "http://u:p@web.example.test:8080/?q", "http://0x7f000001",
                           "https://web.example.test/%zz", "http://[fe80::1%eth0]/"}) {
    const auto normal = parse_url(text);
    ASSERT_TRUE(normal) << text;
    EXPECT_EQ(parse_url(*normal), normal) << text;
    const auto parts = url_parts(*normal);
    ASSERT_TRUE(parts) << text;
    EXPECT_TRUE(parts->scheme == "http" || parts->scheme == "https") << text;
    EXPECT_FALSE(parts->host.empty()) << text;
  }
}

// https with no port reports "443", so an explicit :443 is the same origin and plain http is not;
// the host comparison ignores case.
TEST(UrlParts, NamesTheOriginOfANormalForm) {
  const auto parts = url_parts(parse_url("HTTPS://Web.Example.Test/app").value());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Web.Example.Test");
  EXPECT_EQ(parts->port, "443");
  EXPECT_EQ(parts->path, "/app");
  EXPECT_TRUE(parts->same_origin(url_parts("https://web.example.test:443/login").value()));
  EXPECT_FALSE(parts->same_origin(url_parts("http://web.example.test/login").value()));
  // A name with final dots is the same name.
  EXPECT_TRUE(parts->same_origin(url_parts("https://web.example.test./").value()));
  // Two final dots and an upper-case label still match, but an extra label or a shortened one does
  // not.
  EXPECT_TRUE(parts->same_origin(url_parts("https://WEB.example.test..:443/").value()));
  EXPECT_FALSE(parts->same_origin(url_parts("https://web.example.test.x/").value()));
  EXPECT_FALSE(parts->same_origin(url_parts("https://web.example.tes/").value()));
}

}  // namespace
}  // namespace vandrel
