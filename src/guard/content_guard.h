#pragma once

// The main window's guard: what the web application's pages, their frames and their workers may
// not reach. They never reach a listener of this computer but the window's own origin (the pairing
// server listens on 127.0.0.1), and never the service's sign-in page, which signs the window in to
// whichever account issued its token, unless the program itself loads it.
//
// Addresses are judged as the web engine writes them: scheme and host in lower case, no default
// port, escapes kept as written. An address that the guard cannot read is refused. A host with
// final dots is that host.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"
#include "platform/window_guard.h"

namespace vandrel {

// The hosts of a listener on 127.0.0.1 as the engine writes them in an address (it makes every
// other spelling of an IP address, such as 127.1 or 2130706433, one of these): 0.0.0.0 connects to
// this computer, and [::] and the IPv4-mapped forms are the same sockets. 127.0.0.2 and up are not:
// no listener of ours is bound there.
inline constexpr std::array<std::string_view, 6> kLocalListenerAddresses = {
    "127.0.0.1", "0.0.0.0", "[::1]", "[::]", "[::ffff:7f00:1]", "[::ffff:0:0]",
};
// The system resolves this name and every sub-domain of it, whatever its labels hold, to this
// computer.
inline constexpr std::string_view kLocalDomain = "localhost";

// Whether `host` names a listener of this computer: one of kLocalListenerAddresses, or
// kLocalDomain or a sub-domain of it, each with any number of final dots; letter case ignored.
bool is_local_listener_host(std::string_view host);

// Whether two addresses are the same one, letter case of scheme and host, a host's final dots and
// a written default port aside. An address that cannot be read is the same as none.
bool same_address(std::string_view a, std::string_view b);

class ContentGuard {
 public:
  // The guard of the main window at `window_url`, whose origin is its own origin and whose
  // sign-in page is the one the program forms from it (config/service_address.h). None when
  // `window_url` is not an absolute address with a host.
  static std::optional<ContentGuard> for_main_window(std::string_view window_url);

  // Decides one navigation step or new-window request:
  //  - refused: an address it cannot read, or one of a local listener other than the own origin;
  //  - for a sign-in page (program_only): a navigation only as the program's own load, exactly the
  //    address the program last loaded and only once; a redirect only when it follows that load;
  //    a new window never;
  //  - anything else is admitted.
  GuardVerdict decide(const GuardedRequest& request) const;

  // A request to `url` that no page of the window may make: a local listener's other than the own
  // origin. False for an address that cannot be read (the decision refuses it on its own).
  bool shuts_out(std::string_view url) const;
  // `url` is on the own origin, and one of its path's readings (path_reading.h) begins with the
  // sign-in page's, or the path cannot be read to the end: every path that a server may read as
  // the sign-in page counts as it ("/desktop/login;x", "/desktop/%6Cogin", "/desktop;x/login",
  // "/x/..%2Fdesktop/login", "/de%C5%BFktop/login").
  bool program_only(std::string_view url) const;

  // The same rules for the engine's request filter, in the engine's spelling: they match exactly
  // the addresses that shuts_out names, and every one that program_only names. On the own origin
  // they also match some that it does not, so that they stay simple: a path that holds an escaped
  // "%", ".", "/", "\" or ";", an escape that decoding completes ("%%36"), a character that folds
  // to one of these, a "." next to a ";" or to a character that may fold to nothing, and a
  // written-out beginning of the sign-in path followed by a ";" or by a character that folds to
  // ASCII.
  RequestRules request_rules() const;
  // The rules and this guard's decision, for the shell.
  WindowGuard window_guard() const;

 private:
  ContentGuard(UrlParts own_origin, std::string login_path);
  // The same tests of an address already read.
  bool shuts_out(const UrlParts& address) const;
  bool program_only(const UrlParts& address) const;

  UrlParts own_origin_;       // path and query empty, host as host_name reads it
  std::string login_prefix_;  // the sign-in page's path, as a server resolves it
};

}  // namespace vandrel
