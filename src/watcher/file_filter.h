#pragma once

// The one test that decides whether a path names a document the program uploads.

#include <filesystem>
#include <string_view>

namespace vandrel {

// True for a non-empty file (links followed) whose name is valid UTF-8, does not begin with "."
// or "~", does not end in ".tmp" and has one of the extensions pdf, png, jpg, jpeg, tif, tiff,
// webp, heic or bmp in any letter case. The name is judged before the file system is asked, and
// then only once; every failure gives false. Safe to call from any thread.
bool is_uploadable(const std::filesystem::path& path);

// The same test for the entry `name` (NUL-terminated) of the open folder `folder_fd`, for walks
// that hold the folder open and keep no path per entry.
bool is_uploadable_at(int folder_fd, const char* name);

}  // namespace vandrel
