#pragma once

// Parsing of absolute addresses, over libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The address in its normal text form (for example with "/" as the path of a bare host), or
// none unless it is an absolute http or https address, the only kind the program opens, with
// "//" and a host after the scheme, whose normal form reads back as itself ("file:a/x" is
// written "file://a/x", which curl then refuses). Its answer, parsed again, comes back unchanged
// and always has url_parts.
std::optional<std::string> parse_url(std::string_view text);

// The parts of an absolute address that the shell's decisions look at.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty for an address without a host (about:blank)
  std::string port;    // the scheme's default port when none is written; empty when unknown
  std::string path;    // as written, without query or fragment; "/" for a bare host
  std::string query;   // as written, without the "?"; empty when there is none

  // Scheme, host (as host_name reads it) and port agree.
  bool same_origin(const UrlParts& other) const;
};

// `host` as the name it resolves as: in lower case, without final dots ("App.Test." is
// "app.test").
std::string host_name(std::string_view host);

// The parts of `url`, or none when it is not an absolute address. Unlike parse_url, it takes
// schemes the program does not speak when they are written with "//" (ws://host); an address
// without them (about:blank, data:) has no parts.
std::optional<UrlParts> url_parts(std::string_view url);

}  // namespace vandrel
