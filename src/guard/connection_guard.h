#pragma once

// The main window's guard where connections are made: no connection of its content reaches a
// listener of this computer, whatever sent it and however its name resolved, but its own origin.
// It judges the addresses that the program's own lookup gave, which are the ones connected to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_guard.h"

namespace vandrel {

// The address written in `text`: dotted IPv4 ("127.0.0.1") or IPv6 ("::1", "::ffff:127.0.0.1"),
// without brackets. None for anything else, a name or another spelling of an address included.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// Whether a connection to `address` reaches this computer: 127.0.0.0/8, 0.0.0.0/8, ::1 and ::,
// one of `interface_addresses`, or the IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible
// (::a.b.c.d) form of any IPv4 one of these.
bool is_this_computers(const IpAddress& address, const std::vector<IpAddress>& interface_addresses);

class ConnectionGuard {
 public:
  // The guard of the window at `window_url`, whose origin's host and port are its own. None when
  // `window_url` is not an absolute address with a host and a port.
  static std::optional<ConnectionGuard> for_window(std::string_view window_url);

  // Of the addresses `request.host` resolved to, those that the connection may go to: every one
  // for the own origin (its host with final dots aside, letter case ignored, and its port), and
  // for any other host those that are not this computer's.
  std::vector<IpAddress> admitted(const ConnectionRequest& request) const;

  // The same, as the shell takes it.
  std::function<std::vector<IpAddress>(const ConnectionRequest&)> judgement() const;

  // Whether `host` and `port` are the own origin's: its host with final dots aside, letter case
  // ignored, and its port.
  bool is_own_origin(std::string_view host, uint16_t port) const;

 private:
  ConnectionGuard(std::string own_host, uint16_t own_port);

  std::string own_host_;  // a name in lower case without final dots, or an address's text
  uint16_t own_port_;
};

}  // namespace vandrel
