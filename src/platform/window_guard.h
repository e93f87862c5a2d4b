#pragma once

// How the shell guards a remote window's content. What the content may not reach is the program's
// policy; the shell applies it in the forms its engine offers: a judgement of every connection
// that the window's web context makes, on the address that will be connected to; request rules,
// which the engine checks for every request of the window's pages, frames and workers and at every
// redirect; and a decision that it asks for every navigation of every frame, at every redirect,
// and for every new-window request. Addresses are handed over as the engine writes them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

// Patterns that a request's address is matched against, letter case ignored. Each is a regular
// expression of the dialect that web engines' content filters share, which is a part of
// ECMAScript's and of POSIX extended expressions: "^" at the start, ".", classes ("[...]",
// "[^...]"), groups, "*", "+", "?" and "\" escapes; no alternation. A pattern matches anywhere
// in the address unless anchored.
struct RequestRules {
  // Every request whose address matches one of these is blocked...
  std::vector<std::string> shut_out;
  // ...unless it also matches one of these.
  std::vector<std::string> shut_out_exceptions;
  // Blocked for every request but the program's own load of the top frame's page and its
  // redirects, which the decision judges; a request of the page's own address is no exception.
  std::vector<std::string> program_only;
};

// One navigation step, or a new-window request, put to the decision.
struct GuardedRequest {
  enum class Kind {
    kNavigation,  // a frame, the top one or another, is sent to `url`
    kRedirect,    // a navigation's request was answered with a redirect to `url`
    kNewWindow,   // a page asks for a new window at `url`
  };
  Kind kind = Kind::kNavigation;
  std::string url;
  // kNavigation: what the program itself last loaded in the window, while no navigation that the
  // decision admitted as the program's own load has taken it.
  std::optional<std::string> program_load;
  // kRedirect: the redirect answers the top frame's navigation that the decision admitted as the
  // program's own load (or one of its redirects).
  bool follows_program_load = false;
};

enum class GuardVerdict {
  kRefuse,
  kAdmit,
  // Admitted as the program's own load: it takes `program_load`, and its redirects follow it.
  kAdmitProgramLoad,
};

// An IP address as its bytes in network order.
struct IpAddress {
  enum class Family { kV4, kV6 };
  Family family = Family::kV4;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address in the first four

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// One connection that the window's content asks for, put to the judgement before it is made.
struct ConnectionRequest {
  // The host as the content's client named it: a name, or an IP address's text (IPv6 without
  // brackets).
  std::string host;
  uint16_t port = 0;
  // What the program's own lookup of `host` gave; the address itself when `host` is one.
  std::vector<IpAddress> resolved;
  // The addresses of this computer's network interfaces at this moment.
  std::vector<IpAddress> interface_addresses;
};

struct WindowGuard {
  RequestRules rules;
  // Main thread only.
  std::function<GuardVerdict(const GuardedRequest& request)> decide;
  // Any thread: of `request.resolved`, the addresses that the connection may go to, in their
  // order; none when it is refused.
  std::function<std::vector<IpAddress>(const ConnectionRequest& request)> judge_connection;
  // Any thread: the connection goes to the window's own origin, whose connections no others may
  // crowd out.
  std::function<bool(const ConnectionRequest& request)> own_connection;
};

}  // namespace vandrel
