#pragma once

// Service addresses a user can type in the settings or leave in config.json that are no web
// address the program can reach. Every part that reads the stored address meets them.

#include <string>
#include <vector>

namespace vandrel::test {

inline std::vector<std::string> unusable_addresses() {
  using namespace std::string_literals;
  return {
      // curl writes these as "file://a/x" and the like, which it then refuses.
      "file:a/x",
      "FILE:a/x",
      "file:ab//x",
      "file:",
      // No web scheme, though curl reads some of them.
      "file:///x",
      "ftp://web.example.test",
      "ws://web.example.test",
      "javascript:alert(1)",
      "data:text/html,x",
      "about:blank",
      "mailto:a@b",
      // A web scheme with no host, a broken host or port, or other than "//" before the host:
      // the API's paths after "http://" or "https:/" would make "api" the host.
      "http://",
      "https:/",
      "http:/web.example.test",
      "http:///web.example.test",
      "https:////x",
      "https://[::1",
      "https://[::1]x",
      "http://a b",
      "http://web.example.test:99999",
      "http:x",
      // Everything after the NUL byte would be lost to a reader that stops there.
      "https://web.example.test\0/x"s,
  };
}

}  // namespace vandrel::test
