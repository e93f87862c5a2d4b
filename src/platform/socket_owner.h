#pragma once

// Which user a loopback connection comes from, as the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag) tell it: the owner of the socket at the connection's other end.

#include <sys/types.h>

#include "util/result.h"

namespace vandrel {

// The user that owns the socket at the other end of `connection`, an accepted TCP connection over
// IPv4. The peer's socket may be an IPv6 one that connected to the v4-mapped address. An error when
// the kernel cannot tell: it knows no socket of that address pair, or the socket no longer belongs
// to an open file (one that its program has closed has no owner).
Result<uid_t> peer_socket_owner(int connection);

}  // namespace vandrel
