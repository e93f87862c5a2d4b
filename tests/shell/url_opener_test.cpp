#include "platform/linux/url_opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gtk_session.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

TEST(UrlOpener, AnAddressGoesToTheDefaultHandlerOfItsScheme) {
  // A browser of our own, set as the session's default for web addresses.
  test::TempDir dir;
  const auto data_home = dir.path() / "data";
  const auto config_home = dir.path() / "config";
  std::filesystem::create_directories(data_home / "applications");
  std::filesystem::create_directories(config_home);
  const auto opened = dir.path() / "opened.txt";
  std::ofstream(data_home / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\n"
      << "Exec=sh -c 'printf \"%%s\\\\n\" \"$1\" >> " << opened.string() << "' sh %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
      << "x-scheme-handler/https=test-browser.desktop\n";
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);

  const std::string url = "https://accounts.example.invalid/o/oauth2?x=1&y=%20";
  ASSERT_TRUE(open_with_default_handler(url).ok());
  std::string text;
  ASSERT_TRUE(test::pump_until([&] {
    std::ifstream in(opened);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    return !text.empty();
  }));
  EXPECT_EQ(text, url + "\n");

  const auto none = open_with_default_handler("vandrel-nothing-handles-this:x");
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.error().empty());
}

}  // namespace
}  // namespace vandrel
