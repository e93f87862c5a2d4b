/*
 * Converts addresses between GIO's GInetAddress and the guard's IpAddress, carrying the family and
 * raw bytes across in each direction.
 */
#include "platform/linux/inet_address.h"

#include <algorithm>

namespace vandrel {

IpAddress ip_address_of(GInetAddress* address) {
  IpAddress ip;
  if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6)
    ip.family = IpAddress::Family::kV6;
  // At most the smaller of the two sizes is copied, so an IPv4 address fills only the first four
  // bytes.
  const gsize size = std::min<gsize>(g_inet_address_get_native_size(address), ip.bytes.size());
  std::copy_n(g_inet_address_to_bytes(address), size, ip.bytes.begin());
  return ip;
}

GInetAddress* inet_address_of(const IpAddress& address) {
  return g_inet_address_new_from_bytes(
      address.bytes.data(),
      address.family == IpAddress::Family::kV4 ? G_SOCKET_FAMILY_IPV4 : G_SOCKET_FAMILY_IPV6);
}

}  // namespace vandrel
