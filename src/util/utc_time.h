#pragma once

// The UTC time text of the upload records and the activity log: RFC 3339 to the second, a
// fraction of 3, 6 or 9 digits only when it is not zero, and always the offset "+00:00".

#include <string>

#include "runtime/clock.h"

namespace vandrel {

std::string utc_time_text(Clock::UtcTime time);

}  // namespace vandrel
