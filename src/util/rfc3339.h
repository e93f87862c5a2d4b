#pragma once

// Reads RFC 3339 date-times such as the "ts" of the upload records.

#include <chrono>
#include <optional>
#include <string_view>

namespace vandrel {

// The instant that `text` names, or none when it is not an RFC 3339 date-time.
//
// Accepted: YYYY-MM-DD, then "T", "t" or a space, then hh:mm:ss (second 60 allowed), an optional
// "." with one or more digits (read to the nanosecond), and "Z", "z" or ±hh:mm; nothing after.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace vandrel
