#pragma once

// The server's side of a SOCKS5 handshake (RFC 1928) that takes no authentication and only
// CONNECT. It asks for exactly the bytes that come next, so nothing the client sends after its
// request is read here, and no step takes more than 255 bytes: a greeting is at most 257 bytes and
// a request at most 262.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_guard.h"

namespace vandrel {

// The reply codes that the server sends.
enum class Socks5Reply : uint8_t {
  kSucceeded = 0x00,
  kGeneralFailure = 0x01,
  kNetworkUnreachable = 0x03,
  kHostUnreachable = 0x04,
  kConnectionRefused = 0x05,
  kTimedOut = 0x06,
  kCommandNotSupported = 0x07,
  kAddressTypeNotSupported = 0x08,
};

// The reply to a request, with no bound address (0.0.0.0:0): its ten bytes.
std::string socks5_reply(Socks5Reply code);

// Where the client asks to connect.
struct Socks5Target {
  // A name as the client sent it, or an address's text (IPv6 without brackets).
  std::string host;
  uint16_t port = 0;
  // Set when the client sent an address rather than a name.
  std::optional<IpAddress> address;
};

class Socks5Handshake {
 public:
  enum class State {
    kReading,  // it needs wanted() more bytes
    kConnect,  // the request is complete: target() says where
    kFailed,   // the connection ends once what take() gave is sent
  };

  State state() const { return state_; }
  // How many bytes take() needs next; none unless reading.
  size_t wanted() const { return state_ == State::kReading ? wanted_ : 0; }
  // Takes exactly wanted() bytes; gives what to send back now (maybe nothing).
  std::string take(std::string_view bytes);
  const Socks5Target& target() const { return target_; }

 private:
  enum class Step { kGreeting, kMethods, kRequest, kNameLength, kAddress, kName, kPort };
  std::string fail(std::string reply = {});

  State state_ = State::kReading;
  Step step_ = Step::kGreeting;
  size_t wanted_ = 2;
  Socks5Target target_;
};

}  // namespace vandrel
