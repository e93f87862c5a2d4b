#pragma once

// Parsing of absolute addresses.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The address in its normal text form (for example with "/" as the path of a bare host), or
// none when it is not an absolute URL of a scheme the program can use.
std::optional<std::string> parse_url(std::string_view text);

}  // namespace vandrel
