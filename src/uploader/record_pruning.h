#pragma once

// The pruning of old upload records, once per launch before the first upload.

#include <chrono>
#include <cstddef>

namespace vandrel {

class App;

// How long a record stays: 90 days when uploaded, one day otherwise.
inline constexpr std::chrono::seconds kUploadedRecordLifetime{7'776'000};
inline constexpr std::chrono::seconds kOtherRecordLifetime{86'400};

// Removes the records at least as old as their lifetime and those whose time does not read as
// RFC 3339; state.json is rewritten only when one was removed. Gives the number removed.
size_t prune_upload_records(const App& app);

}  // namespace vandrel
