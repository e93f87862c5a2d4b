#pragma once

// Parsing of absolute addresses, over libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The address in its normal text form (for example with "/" as the path of a bare host), or
// none when it is not an absolute URL of a scheme the program can use.
std::optional<std::string> parse_url(std::string_view text);

// The parts of an absolute address that the shell's decisions look at.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty for an address without a host (about:blank)
  std::string port;    // the scheme's default port when none is written; empty when unknown
  std::string path;    // as written, without query or fragment; "/" for a bare host

  // Scheme, host (letter case ignored) and port agree.
  bool same_origin(const UrlParts& other) const;
};

// The parts of `url`, or none when it is not an absolute address. Unlike parse_url, it takes
// schemes the program does not speak (about:, data:) too.
std::optional<UrlParts> url_parts(std::string_view url);

}  // namespace vandrel
