/*
 * Lists the machine's current interface addresses by walking the list from getifaddrs. It copies
 * the raw bytes of each IPv4 or IPv6 address into an IpAddress and skips every other entry.
 */
#include "platform/linux/interface_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.h"

namespace vandrel {

Result<std::vector<IpAddress>> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return os_error(errno);
  std::vector<IpAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    // An entry may carry no address; it is skipped rather than dereferenced.
    if (address == nullptr) continue;
    IpAddress ip;
    if (address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
      ip.family = IpAddress::Family::kV6;
      std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    } else {
      // Other families, such as link-layer entries, are left out.
      continue;
    }
    found.push_back(ip);
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace vandrel
