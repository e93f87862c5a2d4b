/*
 * Decides which resolved addresses a window's connection may reach. Addresses are compared in
 * their connected form, where an IPv6 address carrying an IPv4 one becomes that IPv4 address, so a
 * loopback or interface address cannot pass in another spelling. The guard keeps the window's own
 * host and port. admitted passes every address for that origin and, for any other host, removes
 * those that reach this computer. judgement copies the guard into a function for the shell.
 */
#include "guard/connection_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "net/url.h"

namespace vandrel {

namespace {

constexpr uint8_t kLoopbackNet = 127;  // 127.0.0.0/8
constexpr uint8_t kThisNet = 0;        // 0.0.0.0/8: "this host on this network"

std::string lower_without_final_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The IPv4 address that an IPv6 one carries in its last four bytes, as its mapped
// (::ffff:a.b.c.d) or compatible (::a.b.c.d) form; none for any other IPv6 address.
std::optional<IpAddress> carried_ipv4(const IpAddress& address) {
  const auto& b = address.bytes;
  // The first ten bytes must be zero; bytes 10 and 11 then tell the mapped form (ff ff) from the
  // compatible form (00 00).
  if (std::any_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x != 0; })) return std::nullopt;
  const bool mapped = b[10] == 0xff && b[11] == 0xff;
  const bool compatible = b[10] == 0 && b[11] == 0;
  if (!mapped && !compatible) return std::nullopt;
  IpAddress v4;
  std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
  return v4;
}

// The address as a connection to it is made: an IPv6 form of an IPv4 address as that address.
IpAddress connected_form(const IpAddress& address) {
  if (address.family == IpAddress::Family::kV6) {
    if (auto v4 = carried_ipv4(address)) return *v4;
  }
  return address;
}

bool is_unspecified_or_loopback_v6(const IpAddress& address) {
  const auto& b = address.bytes;
  // Bytes 0 to 14 must be zero and the last byte 0 or 1, which matches exactly :: and ::1.
  return std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; }) && b[15] <= 1;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // A text of INET6_ADDRSTRLEN characters or more cannot be an address, and the copy gives
  // inet_pton its terminating zero.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string written(text);
  IpAddress address;
  // inet_pton takes only dotted quads of four decimal parts for IPv4: no "127.1", no "0x7f.1".
  if (::inet_pton(AF_INET, written.c_str(), address.bytes.data()) == 1) return address;
  address.family = IpAddress::Family::kV6;
  if (::inet_pton(AF_INET6, written.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

bool is_this_computers(const IpAddress& address,
                       const std::vector<IpAddress>& interface_addresses) {
  // ::1 and :: are the compatible forms of 0.0.0.1 and 0.0.0.0, but say so in their own right.
  if (address.family == IpAddress::Family::kV6 && is_unspecified_or_loopback_v6(address))
    return true;
  const IpAddress connected = connected_form(address);
  if (connected.family == IpAddress::Family::kV4 &&
      (connected.bytes[0] == kLoopbackNet || connected.bytes[0] == kThisNet))
    return true;
  return std::any_of(interface_addresses.begin(), interface_addresses.end(),
                     [&](const IpAddress& own) { return connected_form(own) == connected; });
}

std::optional<ConnectionGuard> ConnectionGuard::for_window(std::string_view window_url) {
  const auto parts = url_parts(window_url);
  if (!parts || parts->host.empty()) return std::nullopt;
  uint16_t port = 0;
  const std::string& text = parts->port;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The port must be present, all digits and within 16 bits: ":8080" passes, while ":70000" and
  // ":80x" fail.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  std::string host = parts->host;
  // "[::1]" becomes "::1" so that is_own_origin parses it as an address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return ConnectionGuard(lower_without_final_dots(host), port);
}

ConnectionGuard::ConnectionGuard(std::string own_host, uint16_t own_port)
    : own_host_(std::move(own_host)), own_port_(own_port) {}

bool ConnectionGuard::is_own_origin(std::string_view host, uint16_t port) const {
  if (port != own_port_) return false;
  const auto own_address = parse_ip_address(own_host_);
  const auto address = parse_ip_address(host);
  if (own_address || address) return own_address && address && *own_address == *address;
  return lower_without_final_dots(host) == own_host_;
}

std::vector<IpAddress> ConnectionGuard::admitted(const ConnectionRequest& request) const {
  // The own origin is admitted whole, even when it resolves to loopback.
  if (is_own_origin(request.host, request.port)) return request.resolved;
  std::vector<IpAddress> out;
  for (const auto& address : request.resolved)
    if (!is_this_computers(address, request.interface_addresses)) out.push_back(address);
  return out;
}

std::function<std::vector<IpAddress>(const ConnectionRequest&)> ConnectionGuard::judgement() const {
  return [guard = *this](const ConnectionRequest& request) { return guard.admitted(request); };
}

}  // namespace vandrel
