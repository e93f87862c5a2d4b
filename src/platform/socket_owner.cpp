#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_handle.h"
#include "util/os_error.h"

namespace vandrel {

namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

Result<sockaddr_in> address_of(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) {
    return os_error(errno);
  }
  if (address.sin_family != AF_INET) return make_error("not an IPv4 connection");
  return address;
}

// Whether the kernel's record names the socket asked for. An IPv4 socket's record holds each
// address in its first word and zeros after it; a dual-stack IPv6 socket that connected to
// ::ffff:127.0.0.1 holds the v4-mapped form of each address, and the kernel finds it by its IPv4
// addresses all the same.
bool same_socket(const inet_diag_msg& record, const inet_diag_sockid& asked) {
  const inet_diag_sockid& found = record.id;
  if (found.idiag_sport != asked.idiag_sport || found.idiag_dport != asked.idiag_dport)
    return false;
  const auto address_is = [&](const __be32(&words)[4], __be32 v4) {
    if (record.idiag_family == AF_INET)
      return words[0] == v4 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    if (record.idiag_family == AF_INET6)
      return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == v4;
    return false;
  };
  return address_is(found.idiag_src, asked.idiag_src[0]) &&
         address_is(found.idiag_dst, asked.idiag_dst[0]);
}

}  // namespace

Result<uid_t> peer_socket_owner(int connection) {
  auto local = address_of(connection, false);
  if (!local) return make_error(local.error());
  auto peer = address_of(connection, true);
  if (!peer) return make_error(peer.error());

  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket is bound where our connection's peer is and connected to us. Ports and
  // addresses stay in network byte order, as both structures hold them.
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = peer->sin_port;
  id.idiag_dport = local->sin_port;
  id.idiag_src[0] = peer->sin_addr.s_addr;
  id.idiag_dst[0] = local->sin_addr.s_addr;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  SocketHandle diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.fd() < 0) return os_error(errno);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return os_error(errno);
  }
  // The kernel answers a request for one socket while it takes it in, so the answer is queued
  // once the send has returned; nothing is waited for.
  alignas(nlmsghdr) char answer[8192];
  const ssize_t received = ::recv(diag.fd(), answer, sizeof answer, MSG_DONTWAIT);
  if (received < 0) return os_error(errno);
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<size_t>(received))) return make_error("no diagnostics answer");
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (NLMSG_PAYLOAD(header, 0) < sizeof(nlmsgerr)) return make_error("no diagnostics answer");
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
    return os_error(error);
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      NLMSG_PAYLOAD(header, 0) < sizeof(inet_diag_msg)) {
    return make_error("no diagnostics answer");
  }
  const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // A closed socket (inode 0) reports root as its owner; a listener is not the peer.
  if (!same_socket(*socket, id) || socket->idiag_inode == 0) {
    return make_error("the peer's socket has no owner");
  }
  return static_cast<uid_t>(socket->idiag_uid);
}

}  // namespace vandrel
