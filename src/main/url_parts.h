#pragma once

// The parts of an absolute address that the shell's decisions look at.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty for an address without a host (about:blank)
  std::string port;    // the scheme's default port when none is written; empty when unknown
  std::string path;    // as written, without query or fragment; "/" for a bare host

  // Scheme, host (letter case ignored) and port agree.
  bool same_origin(const UrlParts& other) const;
};

// The parts of `url`, or none when it is not an absolute address.
std::optional<UrlParts> url_parts(std::string_view url);

}  // namespace vandrel
