#pragma once

// Where a guarded web context's connections are judged: a SOCKS5 server (no authentication,
// CONNECT only) on 127.0.0.1, which the context is given as its proxy. For each connection it is
// asked for, it looks the name up itself, puts the addresses to the guard's judgement and connects
// only to an admitted one, through the system's proxy where one is set; a refused connection is
// answered as an unreachable host is. Then it carries the bytes both ways.
//
// It answers only connections whose peer socket this user owns (socket diagnostics), reads each
// client's greeting and request within a bound of time and bytes, and serves a bounded number of
// connections at once, the rest waiting in the listener's queue. Connections to the window's own
// service have slots of their own, so a page that holds many connections open elsewhere cannot cut
// the window off from it. It runs on a thread and a main
// context of its own, so nothing the main thread does holds up the connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_guard.h"
#include "util/result.h"

namespace vandrel {

struct GuardProxyOptions {
  // Any thread (the proxy's own): of the addresses a connection's host resolved to, those it may
  // go to.
  std::function<std::vector<IpAddress>(const ConnectionRequest&)> judge;
  // How long a client has for its greeting and request, from its accept.
  std::chrono::milliseconds handshake_bound{10000};
  // Any thread: a connection to the window's own service, which the others never crowd out.
  std::function<bool(const ConnectionRequest&)> reserved;
  // Tunnels to anywhere else at once; one more is refused as a general failure.
  size_t max_connections = 256;
  // Connections beyond those, for handshakes and the reserved tunnels; past both, a connection
  // waits in the listener's queue.
  size_t reserved_connections = 64;
};

class GuardProxy {
 public:
  // Listening once it returns; an error when it cannot listen.
  static Result<std::unique_ptr<GuardProxy>> start(GuardProxyOptions options);
  // Ends every connection and the thread.
  ~GuardProxy();
  GuardProxy(const GuardProxy&) = delete;
  GuardProxy& operator=(const GuardProxy&) = delete;

  uint16_t port() const;
  // "socks5://127.0.0.1:PORT"
  std::string uri() const;

  struct Server;

 private:
  explicit GuardProxy(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
};

}  // namespace vandrel
