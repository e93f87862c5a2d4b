#pragma once

// Replaces a file's whole content so that every reader, and the disk after a crash at any point,
// holds either the old content or the new one, never a mix or an empty file.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace vandrel {

// Writes `content` to a fresh file beside `path`, flushes it to disk, renames it over `path` and
// flushes the folder. The folder must exist. On failure `path` is left as it was and the text
// names the failed operation ("Permission denied (os error 13)"); a failed flush is a failure.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace vandrel
