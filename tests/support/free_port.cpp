/*
 * Asks the kernel for an unused loopback TCP port by binding port 0, then closes the socket, so
 * another process may take the port later.
 */
#include "support/free_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel::test {

uint16_t free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), size), 0);
  // Reads back the port the kernel assigned in place of the zero; EXPECT_EQ reports a failure to
  // the test without stopping it.
  EXPECT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(sock);
  return ntohs(address.sin_port);
}

}  // namespace vandrel::test
