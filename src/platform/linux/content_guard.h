#pragma once

// What a remote window's content may not reach: this computer's own listeners, and the pages that
// only the program itself sends the window to. The same rules in two forms: the content filter
// that WebKit applies to every request of the window's pages (sub-resources, frames, workers,
// redirects), and the tests that its navigation decisions make before a navigation's request is
// sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// An absolute address as WebKit gives it, in the parts that the guard compares.
struct AddressParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 address within its brackets
  int port = -1;       // -1 when none is written, or the web scheme's default one is
  std::string path;    // as written, without query or fragment
  std::string query;   // as written, without the "?"; empty when there is none

  bool same_origin(const AddressParts& other) const;
};

// The parts of `url`, or none when it is not an absolute address with a host.
std::optional<AddressParts> address_parts(std::string_view url);

// The host names a listener of this computer on 127.0.0.1 answers to, in WebKit's spelling:
// 127.0.0.1, 0.0.0.0 (which the system connects to this computer), [::1], [::], their IPv4-mapped
// forms, and localhost with its sub-domains, with or without a final ".". Other loopback
// addresses (127.0.0.2 and up) are not: no listener of ours is bound there.
bool is_local_listener_host(std::string_view host);

// `path` as a web server may read it: escapes decoded, ASCII letters in lower case, runs of "/"
// made one and a final "/" dropped, so "/Desktop//%6Cogin/" is "/desktop/login".
std::string loose_path(std::string_view path);

// What the guard of one window keeps its content from.
struct ContentGuard {
  // The window's own origin, that of the address it was built with, which stays reachable even
  // on a loopback address (the web application served on this computer).
  AddressParts own_origin;
  // No address of this computer's listeners (is_local_listener_host) but the own origin.
  bool shut_out_local_listeners = false;
  // Paths on the own origin that only the program itself loads, as the window's page.
  std::vector<std::string> program_only_paths;

  // The guard of a window built with the address `window_url`, whose origin is the own origin (an
  // address without a host gives none: nothing is the own origin).
  static ContentGuard for_window(std::string_view window_url, bool shut_out_local_listeners,
                                 std::vector<std::string> program_only_paths);

  // A navigation, of any frame, whose address is a local listener's other than the own origin.
  bool shuts_out(std::string_view url) const;
  // A navigation to one of the program-only paths of the own origin (read as loose_path).
  bool program_only(std::string_view url) const;
  // The WebKit content filter (its JSON rule list) that blocks every request of the window's
  // content to a shut-out address and every request but a page's own load to a program-only path.
  std::string content_rules() const;
};

// Whether two addresses are the same one, letter case of scheme and host and a written default
// port aside.
bool same_address(std::string_view a, std::string_view b);

}  // namespace vandrel
