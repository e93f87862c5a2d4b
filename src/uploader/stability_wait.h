#pragma once

// Waiting for a file that may still be written to settle.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace vandrel {

class Clock;

inline constexpr std::chrono::milliseconds kStabilityCheckInterval{1'500};
inline constexpr std::chrono::seconds kStabilityDeadline{120};

// Takes the file's size, then again every 1.5 s until two checks in a row see the same non-zero
// size, or until 120 s have passed; gives the last size seen. An empty file never counts as
// settled. A non-empty file whose change time (which no program can set back) and modification
// time both lie more than 1.5 s before the first check is settled at once, with no wait: a
// start that meets thousands of old documents does not wait for each. Fails when a size
// cannot be taken.
Result<uint64_t> wait_until_stable(Clock& clock, const std::filesystem::path& path);

}  // namespace vandrel
