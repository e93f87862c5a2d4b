#pragma once

// Replaces a file's whole content so that every reader, and the disk after a crash at any point,
// holds either the old content or the new one, never a mix or an empty file.

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/private_files.h"
#include "util/result.h"

namespace vandrel {

// Writes `content` to a fresh file beside `path`, flushes it to disk, renames it over `path` and
// flushes the folder. The fresh file has exactly `mode` from the start, whatever the umask, so
// the new `path` is never readable by more than `mode` allows, not even for a moment. The folder
// must exist. On failure `path` is left as it was and the text names the failed operation
// ("Permission denied (os error 13)"). A failed flush of the file is a failure; once the rename is
// done the save has succeeded, whatever the folder's flush gives.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               mode_t mode = kPrivateFileMode);

// Flushes a folder's entries (a rename in it) to disk; a failure changes nothing.
void sync_folder(const std::filesystem::path& folder);

// As replace_file_atomically with a private file, but minds what `path` holds first, so that no
// save destroys what the program could not read: content that `is_valid` refuses is kept as
// `path`.damaged (replacing an older copy) before it is replaced, and a file that exists but cannot
// be read is left alone, the save failing with "config.json could not be read: " and the read's
// error.
Status replace_file_keeping_damaged(const std::filesystem::path& path, std::string_view content,
                                    const std::function<bool(std::string_view)>& is_valid);

}  // namespace vandrel
