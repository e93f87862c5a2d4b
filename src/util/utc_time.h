#pragma once

// The UTC time text of the upload records and the activity log: RFC 3339 to the second, a
// fraction of 3, 6 or 9 digits only when it is not zero, and always the offset "+00:00".

#include <chrono>
#include <string>

namespace vandrel {

// `time` is the clock's UTC time (Clock::UtcTime).
std::string utc_time_text(std::chrono::system_clock::time_point time);

}  // namespace vandrel
