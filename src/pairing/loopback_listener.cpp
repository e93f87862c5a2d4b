/*
 * Opens a non-blocking, close-on-exec TCP socket on the IPv4 loopback address, with a port the
 * system picks, and reads that port back from the socket with getsockname.
 */
#include "pairing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vandrel {

namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

Result<LoopbackListener> LoopbackListener::bind() {
  // Close-on-exec keeps the browser that is started for the page from holding the port open.
  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return make_error("loopback bind failed: " + system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; local_port reads back the one it chose.
  address.sin_port = 0;
  // Socket addresses hold the address and port in network byte order, hence htonl here and ntohs
  // when reading back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), SOMAXCONN) != 0) {
    // One message covers both steps, so the text does not say whether bind or listen failed.
    return make_error("loopback bind failed: " + system_text(errno));
  }
  return LoopbackListener(std::move(socket));
}

Result<uint16_t> LoopbackListener::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return make_error(system_text(errno));
  }
  return ntohs(address.sin_port);
}

}  // namespace vandrel
