#pragma once

// Reading the pairing code out of the browser's request to the loopback server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The code of a request whose first line is a GET of "/pair?…" with a non-empty `code`
// parameter; none for any other request. The first `code` value that does not decode to UTF-8
// ends the search without a code.
std::optional<std::string> pairing_code_from_request(std::string_view request);

// Whether the request's head shows a browser's top-level navigation to the pairing server on
// `port`, the only way the service's pairing page hands the code over; a page's fetch, image or
// frame, a worker's request, or a host name that some other address resolves to here (DNS
// rebinding) is not one. A header that is there must say so: Sec-Fetch-Mode "navigate",
// Sec-Fetch-Dest "document", Host 127.0.0.1 or localhost (on `port`, or with none). A request
// without them (an older browser) is one when its head ends within `request`; a head cut off
// before its end (the server reads at most kRequestHeadBound bytes of it) is one only when it has
// shown both Sec-Fetch headers, since those it hides could say otherwise.
bool is_navigation_to_pairing_server(std::string_view request, uint16_t port);

// Whether `received` holds the end of a request's head: a line break followed by an empty line,
// with or without its CR, as is_navigation_to_pairing_server reads lines. Any part of a request
// that starts at most two bytes before its newest bytes tells whether those bytes ended it.
bool holds_head_end(std::string_view received);

}  // namespace vandrel
