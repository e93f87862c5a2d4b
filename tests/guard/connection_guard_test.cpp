/*
 * Tests how addresses are read and judged. parse_ip_address must accept only whole addresses, and
 * is_this_computers must say which addresses reach this computer, given its interface addresses.
 * ConnectionGuard::for_window builds a guard from a window's address, and admitted() gives back
 * the part of a host's resolved addresses that a connection may use. The window's own origin keeps
 * all of its addresses, and any other host loses those of this computer. main_window_guard wraps
 * the same judgement in callbacks.
 */
#include "guard/connection_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/main_window_guard.h"

namespace vandrel {
namespace {

// A text that does not parse fails the test, and a default IpAddress is returned so the test can
// go on.
IpAddress ip(const std::string& text) {
  const auto address = parse_ip_address(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(IpAddress{});
}

std::vector<IpAddress> ips(const std::vector<std::string>& texts) {
  std::vector<IpAddress> out;
  for (const auto& text : texts) out.push_back(ip(text));
  return out;
}

TEST(ConnectionGuard, ReadsOnlyWholeAddresses) {
  EXPECT_EQ(ip("127.0.0.1").family, IpAddress::Family::kV4);
  // An IPv4-mapped address is read as IPv6, not as the IPv4 address inside it.
  EXPECT_EQ(ip("::ffff:127.0.0.1").family, IpAddress::Family::kV6);
  // Spellings that a resolver may take for an address are names here: the judgement is on what
  // the lookup of them gave.
  for (const char* text : {"", "127.1", "2130706433", "0x7f.0.0.1", "[::1]", "localhost",
                           "127.0.0.1.", "::1%lo", " 127.0.0.1"})
    EXPECT_FALSE(parse_ip_address(text).has_value()) << text;
}

TEST(ConnectionGuard, KnowsThisComputersAddresses) {
  // The two addresses given as this computer's interfaces for the cases below.
  const std::vector<IpAddress> interfaces = ips({"198.18.0.1", "fd00::5"});
  struct Case {
    const char* address;
    bool this_computers;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.3", true},
      {"127.1.2.3", true},
      {"127.255.255.254", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"::1", true},
      {"::", true},
      {"::ffff:127.0.0.3", true},
      {"::ffff:0.0.0.0", true},
      {"::127.0.0.1", true},
      {"::ffff:198.18.0.1", true},
      {"::198.18.0.1", true},
      {"198.18.0.1", true},
      {"fd00::5", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"1.0.0.0", false},
      {"198.18.0.2", false},
      {"::ffff:198.18.0.2", false},
      {"::2:127.0.0.1", false},
      {"fd00::6", false},
      {"2001:db8::1", false},
      {"::1:0:0:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_this_computers(ip(c.address), interfaces), c.this_computers) << c.address;
  // The interfaces are the ones of the moment: another list, another answer.
  EXPECT_FALSE(is_this_computers(ip("198.18.0.1"), {}));
}

TEST(ConnectionGuard, AdmitsTheOwnOriginWhereverItResolvesAndNoOtherHostHere) {
  // The window's host is compared with its case folded and its final dots dropped, and an https
  // address without a port means port 443.
  const auto guard = ConnectionGuard::for_window("https://App.Test./desktop");
  ASSERT_TRUE(guard.has_value());
  const std::vector<IpAddress> interfaces = ips({"198.18.0.1"});
  const auto admitted = [&](const std::string& host, uint16_t port,
                            const std::vector<std::string>& resolved) {
    return guard->admitted(
        {.host = host, .port = port, .resolved = ips(resolved), .interface_addresses = interfaces});
  };
  // The own origin, in its spellings, even where it resolves to this computer.
  for (const char* host : {"app.test", "APP.test", "app.test.", "app.test.."})
    EXPECT_EQ(admitted(host, 443, {"127.0.0.1", "203.0.113.7"}), ips({"127.0.0.1", "203.0.113.7"}))
        << host;
  // Another port or host of it is another origin: only what is not this computer.
  EXPECT_EQ(admitted("app.test", 80, {"127.0.0.1", "203.0.113.7"}), ips({"203.0.113.7"}));
  EXPECT_EQ(admitted("files.app.test", 443, {"203.0.113.8", "::1"}), ips({"203.0.113.8"}));
  // A host that resolves only to this computer is left with nothing to connect to.
  EXPECT_EQ(admitted("rebind.test", 443, {"127.0.0.1"}), ips({}));
  // The interface address and the mapped loopback address are both this computer's, so nothing is
  // left.
  EXPECT_EQ(admitted("example.test", 443, {"198.18.0.1", "::ffff:127.0.0.3"}), ips({}));
  // A literal address that is not this computer's is admitted.
  EXPECT_EQ(admitted("198.18.0.2", 443, {"198.18.0.2"}), ips({"198.18.0.2"}));
  // No resolved addresses give an empty result.
  EXPECT_EQ(admitted("example.test", 443, {}), ips({}));
}

TEST(ConnectionGuard, AnOwnOriginOfAnAddressIsThatAddress) {
  const auto v4 = ConnectionGuard::for_window("http://127.0.0.1:8600");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->admitted({.host = "127.0.0.1", .port = 8600, .resolved = ips({"127.0.0.1"})}),
            ips({"127.0.0.1"}));
  // Other spellings and other addresses of this computer are not the origin.
  for (const char* host : {"127.0.0.2", "::ffff:127.0.0.1", "localhost", "127.1"})
    EXPECT_EQ(v4->admitted({.host = host, .port = 8600, .resolved = ips({"127.0.0.1"})}), ips({}))
        << host;
  EXPECT_EQ(v4->admitted({.host = "127.0.0.1", .port = 8601, .resolved = ips({"127.0.0.1"})}),
            ips({}));

  const auto v6 = ConnectionGuard::for_window("http://[::1]:8600/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->admitted({.host = "::1", .port = 8600, .resolved = ips({"::1"})}), ips({"::1"}));
  // 0:0::1 is another way of writing ::1 and counts as the origin, so IPv6 hosts are compared as
  // addresses.
  EXPECT_EQ(v6->admitted({.host = "0:0::1", .port = 8600, .resolved = ips({"::1"})}), ips({"::1"}));
}

TEST(ConnectionGuard, TheMainWindowsGuardJudgesConnections) {
  // A window address with no host gives no guard.
  EXPECT_FALSE(ConnectionGuard::for_window("about:blank").has_value());
  EXPECT_FALSE(main_window_guard("not an address").has_value());
  const auto guard = main_window_guard("http://127.0.0.1:8600");
  ASSERT_TRUE(guard.has_value());
  // All three callbacks must be set before any of them is called.
  ASSERT_TRUE(guard->judge_connection && guard->own_connection && guard->decide);
  EXPECT_TRUE(guard->own_connection({.host = "127.0.0.1", .port = 8600}));
  EXPECT_FALSE(guard->own_connection({.host = "127.0.0.1", .port = 8601}));
  EXPECT_EQ(
      guard->judge_connection({.host = "127.0.0.3", .port = 80, .resolved = ips({"127.0.0.3"})}),
      ips({}));
  EXPECT_EQ(
      guard->judge_connection({.host = "127.0.0.1", .port = 8600, .resolved = ips({"127.0.0.1"})}),
      ips({"127.0.0.1"}));
}

}  // namespace
}  // namespace vandrel
