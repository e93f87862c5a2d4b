#pragma once

// Where a capture is saved: its name from the UTC time, and a file made for it alone.

#include <filesystem>
#include <string>

#include "runtime/clock.h"
#include "util/result.h"

namespace vandrel {

// "capture-%Y%m%d-%H%M%S.png" of the UTC time; from `number` 2 on, "capture-%Y%m%d-%H%M%S-N.png".
std::string capture_file_name(Clock::UtcTime time, unsigned number = 1);

struct CaptureFile {
  std::filesystem::path path;
  int fd = -1;  // open for writing, close-on-exec, mode 0600; the caller closes it
};

// Creates a new file in `folder` named for `time`. A name that is taken is never reused, so two
// captures of one second keep both images: the next free number of that second is taken.
Result<CaptureFile> create_capture_file(const std::filesystem::path& folder, Clock::UtcTime time);

}  // namespace vandrel
