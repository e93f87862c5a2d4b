/*
 * Parses the server side of a SOCKS5 handshake, one exactly sized chunk at a time. Each take()
 * must get exactly wanted_ bytes for the current step. It checks them, sets the next step and its
 * size, and returns the bytes to send back, empty when nothing is due. The steps run greeting,
 * methods, request, then either a 4- or 16-byte address or a length-prefixed name, then a two-byte
 * port. After the port, state_ becomes kConnect with target_ filled. Any mismatch goes to kFailed
 * through fail(), which hands back the reply, if any, to send.
 */
#include "platform/linux/socks5_handshake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vandrel {

namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kNoAuthentication = 0x00;
constexpr uint8_t kNoAcceptableMethod = 0xff;
constexpr uint8_t kConnect = 0x01;
constexpr uint8_t kIpv4 = 0x01;
constexpr uint8_t kName = 0x03;
constexpr uint8_t kIpv6 = 0x04;

uint8_t byte_at(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// A name as a resolver takes it: printable ASCII without blanks. Anything else is no host.
bool is_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::string socks5_reply(Socks5Reply code) {
  // Ten bytes: version, code, a reserved zero, address type IPv4, then four zero address bytes and
  // two zero port bytes.
  return std::string{static_cast<char>(kVersion),
                     static_cast<char>(code),
                     0,
                     static_cast<char>(kIpv4),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0};
}

std::string Socks5Handshake::fail(std::string reply) {
  state_ = State::kFailed;
  return reply;
}

std::string Socks5Handshake::take(std::string_view bytes) {
  // A chunk of the wrong size, or any call after kConnect or kFailed, fails with fail()'s default
  // reply.
  if (state_ != State::kReading || bytes.size() != wanted_) return fail();
  switch (step_) {
    case Step::kGreeting:
      // Another version's client cannot read a reply of ours.
      if (byte_at(bytes, 0) != kVersion) return fail();
      // A greeting that lists zero methods offers nothing to choose from. Otherwise the count, 1
      // to 255, sizes the next chunk.
      if (byte_at(bytes, 1) == 0)
        return fail(
            std::string{static_cast<char>(kVersion), static_cast<char>(kNoAcceptableMethod)});
      step_ = Step::kMethods;
      wanted_ = byte_at(bytes, 1);
      return {};
    case Step::kMethods:
      // Only "no authentication" is accepted. For example, methods 02 00 include it and get the
      // answer 05 00.
      if (bytes.find(static_cast<char>(kNoAuthentication)) == std::string_view::npos)
        return fail(
            std::string{static_cast<char>(kVersion), static_cast<char>(kNoAcceptableMethod)});
      step_ = Step::kRequest;
      wanted_ = 4;
      return std::string{static_cast<char>(kVersion), static_cast<char>(kNoAuthentication)};
    case Step::kRequest:
      // The header is version, command, a reserved zero and the address type. Only CONNECT goes
      // on.
      if (byte_at(bytes, 0) != kVersion || byte_at(bytes, 2) != 0)
        return fail(socks5_reply(Socks5Reply::kGeneralFailure));
      if (byte_at(bytes, 1) != kConnect)
        return fail(socks5_reply(Socks5Reply::kCommandNotSupported));
      switch (byte_at(bytes, 3)) {
        case kIpv4:
          target_.address = IpAddress{.family = IpAddress::Family::kV4};
          step_ = Step::kAddress;
          wanted_ = 4;
          return {};
        case kIpv6:
          target_.address = IpAddress{.family = IpAddress::Family::kV6};
          step_ = Step::kAddress;
          wanted_ = 16;
          return {};
        case kName:
          step_ = Step::kNameLength;
          wanted_ = 1;
          return {};
        default:
          return fail(socks5_reply(Socks5Reply::kAddressTypeNotSupported));
      }
    case Step::kNameLength:
      // A zero-length name is refused as unreachable. Otherwise the length byte sizes the name
      // chunk.
      if (byte_at(bytes, 0) == 0) return fail(socks5_reply(Socks5Reply::kHostUnreachable));
      step_ = Step::kName;
      wanted_ = byte_at(bytes, 0);
      return {};
    case Step::kAddress: {
      // The chunk size, 4 or 16, was set from the address type, so it also picks the family for
      // inet_ntop. The address's text form becomes the host.
      std::memcpy(target_.address->bytes.data(), bytes.data(), bytes.size());
      char text[INET6_ADDRSTRLEN] = {};
      const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
      ::inet_ntop(family, target_.address->bytes.data(), text, sizeof text);
      target_.host = text;
      step_ = Step::kPort;
      wanted_ = 2;
      return {};
    }
    case Step::kName:
      if (!is_name(bytes)) return fail(socks5_reply(Socks5Reply::kHostUnreachable));
      target_.host = std::string(bytes);
      step_ = Step::kPort;
      wanted_ = 2;
      return {};
    case Step::kPort:
      // Big-endian: the bytes 0x1F 0x90 give port 8080.
      target_.port = static_cast<uint16_t>(byte_at(bytes, 0) << 8 | byte_at(bytes, 1));
      state_ = State::kConnect;
      wanted_ = 0;
      return {};
  }
  // Reached only when step_ holds none of the values listed above.
  return fail();
}

}  // namespace vandrel
