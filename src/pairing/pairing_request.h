#pragma once

// Reading the pairing code out of the browser's request to the loopback server.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The code of a request whose first line is a GET of "/pair?…" with a non-empty `code`
// parameter; none for any other request. The first `code` value that does not decode to UTF-8
// ends the search without a code.
std::optional<std::string> pairing_code_from_request(std::string_view request);

}  // namespace vandrel
