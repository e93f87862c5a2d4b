#pragma once

// Reads RFC 3339 date-times such as the "ts" of the upload records.

#include <chrono>
#include <compare>
#include <optional>
#include <string_view>

namespace vandrel {

// An instant in UTC to the nanosecond over the whole range of four-digit years, which a
// nanosecond time_point cannot hold.
struct UtcInstant {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds fraction{0};  // 0 to 999,999,999

  static UtcInstant from(std::chrono::system_clock::time_point time);
  auto operator<=>(const UtcInstant&) const = default;
};

// The instant that `text` names, or none when it is not an RFC 3339 date-time.
//
// Accepted: YYYY-MM-DD, then "T", "t" or a space, then hh:mm:ss (second 60 allowed), an optional
// "." with one or more digits (read to the nanosecond), and "Z", "z" or ±hh:mm; nothing after.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

}  // namespace vandrel
