#pragma once

// Reading back the activity log for the settings page.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vandrel {

inline constexpr size_t kRecentActivityLines = 50;

// The last 50 lines of `log_text`, walked from the end, each parsed as one JSON value, newest
// first. A line ends at a line feed, a carriage return before it dropped; a last line feed opens
// no empty line. Every line taken counts, an empty or damaged one too, which is then skipped.
// Text that is not valid UTF-8 anywhere gives an empty array.
nlohmann::json recent_activity(std::string_view log_text);

}  // namespace vandrel
