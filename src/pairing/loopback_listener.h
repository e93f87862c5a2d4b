#pragma once

// A TCP listener on the IPv4 loopback address only, with a port the system chooses.

#include <cstdint>

#include "platform/socket_handle.h"
#include "util/result.h"

namespace vandrel {

class LoopbackListener {
 public:
  // Binds to 127.0.0.1 port 0 and listens. Error: "loopback bind failed: " and the system's text.
  static Result<LoopbackListener> bind();

  // The bound port, read back from the socket. Error: the system's text alone.
  Result<uint16_t> local_port() const;

  // The listening socket; it does not block on accept.
  int fd() const { return socket_.fd(); }

 private:
  explicit LoopbackListener(SocketHandle socket) : socket_(std::move(socket)) {}
  SocketHandle socket_;
};

}  // namespace vandrel
