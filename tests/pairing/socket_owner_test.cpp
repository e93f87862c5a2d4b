/*
 * Tests peer_socket_owner, which reports the user id that owns the far end of a connected loopback
 * TCP socket. Before each test the fixture binds a LoopbackListener and keeps its port, and
 * accept_one waits for and accepts the next connection so that each test can query the accepted
 * side. The cases are a same-user IPv4 client, an IPv6 socket reaching the IPv4 listener through a
 * v4-mapped address, and a client running as the nobody user. Lookups fail once the peer has
 * closed, and fail for a listening socket and for an invalid descriptor.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "loopback_client.h"
#include "other_user.h"
#include "pairing/loopback_listener.h"

namespace vandrel {
namespace {

using test::LoopbackClient;

class SocketOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = LoopbackListener::bind();
    ASSERT_TRUE(bound.ok()) << bound.error();
    // The listener is optional because one exists only once bind() has succeeded, which the
    // ASSERT_TRUE above ensures before emplace runs.
    listener_.emplace(std::move(*bound));
    port_ = *listener_->local_port();
  }

  // The next connection to the listener, waited for up to 10 s.
  SocketHandle accept_one() {
    pollfd entry{.fd = listener_->fd(), .events = POLLIN, .revents = 0};
    // A timeout or a poll error gives an empty handle, which the tests catch through ASSERT_GE on
    // its descriptor. The 10000 ms bound keeps a connection that never comes from hanging the
    // test.
    if (::poll(&entry, 1, 10000) <= 0) return SocketHandle();
    return SocketHandle(::accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  std::optional<LoopbackListener> listener_;
  uint16_t port_ = 0;
};

TEST_F(SocketOwner, IsOurUserForOurOwnConnection) {
  LoopbackClient own(port_);
  const SocketHandle accepted = accept_one();
  ASSERT_GE(accepted.fd(), 0);
  auto owner = peer_socket_owner(accepted.fd());
  ASSERT_TRUE(owner.ok()) << owner.error();
  EXPECT_EQ(*owner, ::geteuid());
}

TEST_F(SocketOwner, IsOurUserForOurConnectionFromAnIpv6SocketToTheV4MappedAddress) {
  SocketHandle own(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A kernel without IPv6 skips this test rather than failing it.
  if (own.fd() < 0 && errno == EAFNOSUPPORT) GTEST_SKIP() << "the kernel has no IPv6";
  ASSERT_GE(own.fd(), 0);
  const int dual_stack = 0;
  // Turning IPV6_V6ONLY off lets this IPv6 socket reach the IPv4 listener through the v4-mapped
  // loopback address.
  ASSERT_EQ(::setsockopt(own.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &dual_stack, sizeof dual_stack), 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port_);
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
  ASSERT_EQ(::connect(own.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);

  const SocketHandle accepted = accept_one();
  ASSERT_GE(accepted.fd(), 0);
  auto owner = peer_socket_owner(accepted.fd());
  ASSERT_TRUE(owner.ok()) << owner.error();
  EXPECT_EQ(*owner, ::geteuid());

  // Once that socket is closed, its connection has no owner, as for IPv4.
  own.reset();
  // The lookup is made after closing, so it finds no owner on the far side.
  EXPECT_FALSE(peer_socket_owner(accepted.fd()).ok());
}

TEST_F(SocketOwner, IsTheOtherUserForAConnectionFromTheirProgram) {
  if (!test::can_run_as_other_user()) GTEST_SKIP() << "only root can start a program as nobody";
  // The child holds its socket open until this side closes the connection.
  auto child = std::async(std::launch::async, [port = port_] {
    // The client runs on a thread of its own because the child reads until this side closes, so
    // waiting for it here, before accept_one, could never end.
    return test::run_as_nobody([port] {
      LoopbackClient client(port);
      return client.read_all();
    });
  });
  // The owner is read inside the block so that the accepted socket closes at the block's end,
  // which lets the child's read_all finish before child.get() waits for it.
  std::optional<Result<uid_t>> owner;
  {
    const SocketHandle accepted = accept_one();
    ASSERT_GE(accepted.fd(), 0);
    owner.emplace(peer_socket_owner(accepted.fd()));
  }
  // child.get() is false when the child could not switch user, so that is checked before the owner
  // is.
  ASSERT_TRUE(child.get()) << "the child could not become nobody";
  ASSERT_TRUE(owner->ok()) << owner->error();
  EXPECT_EQ(owner->value(), test::kNobody);
}

TEST_F(SocketOwner, IsUnknownOnceThePeerClosedItsSocketOrWithoutAPeer) {
  std::optional<LoopbackClient> gone(port_);
  const SocketHandle accepted = accept_one();
  ASSERT_GE(accepted.fd(), 0);
  // Closing the client before the lookup leaves the accepted socket with no live peer.
  gone.reset();
  EXPECT_FALSE(peer_socket_owner(accepted.fd()).ok());

  // A listening socket has no peer, and -1 is no socket at all; both lookups fail.
  EXPECT_FALSE(peer_socket_owner(listener_->fd()).ok());
  EXPECT_FALSE(peer_socket_owner(-1).ok());
}

}  // namespace
}  // namespace vandrel
