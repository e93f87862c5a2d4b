/*
 * Checks paths_from_uri_list on text/uri-list input: file URIs become local paths in order,
 * percent-escapes are decoded, comments and other schemes are skipped, only an empty or localhost
 * host is kept, and empty or malformed text gives no paths.
 */
#include "platform/linux/uri_list.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(UriList, FileUrisBecomeLocalPathsInOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///home/u/a.pdf\r\nfile:///home/u/b.png\r\n", {"/home/u/a.pdf", "/home/u/b.png"}},
      {"file:///tmp/%D7%97%D7%A9%D7%91%D7%95%D7%A0%D7%99%D7%AA%201.pdf", {"/tmp/חשבונית 1.pdf"}},
      {"# a comment\r\nfile:///a\nhttps://example.invalid/b.pdf\r\n", {"/a"}},
      {"file://localhost/srv/c.jpg\r\nfile://otherhost/srv/d.jpg\r\n", {"/srv/c.jpg"}},
      {"", {}},
      {"not a uri\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace vandrel
