/*
 * Tests open_with_default_handler and is_web_address against a private XDG setup in which one
 * desktop entry is the default for http, https, ssh and probe. That entry appends its argument to
 * opened.txt. Because a handler exists for every scheme, a refusal can only come from the scheme
 * check, and the file shows exactly what was handed on.
 */
#include "platform/linux/url_opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gtk_session.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

TEST(UrlOpener, OnlyAWebAddressGoesToTheDefaultHandlerOfItsScheme) {
  // A program of our own, set as the session's default for web addresses and for two others.
  test::TempDir dir;
  const auto data_home = dir.path() / "data";
  const auto config_home = dir.path() / "config";
  std::filesystem::create_directories(data_home / "applications");
  std::filesystem::create_directories(config_home);
  const auto opened = dir.path() / "opened.txt";
  // The handler runs sh -c with the URL as $1 and appends it, with a newline, to opened.txt; %% is
  // how an Exec line writes a literal %.
  std::ofstream(data_home / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\n"
      << "Exec=sh -c 'printf \"%%s\\\\n\" \"$1\" >> " << opened.string() << "' sh %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ssh;"
      << "x-scheme-handler/probe;\n";
  std::ofstream(config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
      << "x-scheme-handler/https=test-browser.desktop\n"
      << "x-scheme-handler/ssh=test-browser.desktop\n"
      << "x-scheme-handler/probe=test-browser.desktop\n";
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);

  // Each of these is refused even though a handler is configured for its scheme, whatever the case
  // of the scheme.
  for (const std::string other :
       {"ssh://attacker@accounts.google.com/", "probe://accounts.google.com/x", "SSH://x/"}) {
    const auto refused = open_with_default_handler(other);
    EXPECT_FALSE(refused.ok()) << other;
    EXPECT_FALSE(is_web_address(other)) << other;
  }
  EXPECT_TRUE(is_web_address("HTTP://example.invalid/"));
  const std::string url = "https://accounts.example.invalid/o/oauth2?x=1&y=%20";
  ASSERT_TRUE(open_with_default_handler(url).ok());
  std::string text;
  // The handler runs as a separate process, so the file is read again on each pump until it has
  // text.
  ASSERT_TRUE(test::pump_until([&] {
    std::ifstream in(opened);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    return !text.empty();
  }));
  // Only the web address was handed on.
  EXPECT_EQ(text, url + "\n");
}

// With XDG_DATA_DIRS also pointing at an empty folder, no handler for http exists anywhere, and
// the failure must carry a message.
TEST(UrlOpener, AWebAddressWithoutABrowserFails) {
  // No application anywhere. GIO reads its folders once per process, and each test runs in one
  // of its own.
  test::TempDir dir;
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir.path() / "system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  const auto none = open_with_default_handler("http://example.invalid/");
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.error().empty());
}

}  // namespace
}  // namespace vandrel
