#pragma once

// The program's own folders and files are its user's alone: folders 0700, files 0600, whatever
// the process's umask. The umask itself stays as it came, since the browser and the installer
// that the program starts inherit it.

#include <sys/types.h>

#include <filesystem>

#include "util/result.h"

namespace vandrel {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
// For what holds nothing private and is read by the desktop (the autostart entry).
inline constexpr mode_t kReadableFileMode = 0644;

// Makes `owned / below` a folder of the program's own. `owned` and each folder below it on the
// way are made 0700 when missing, and lose their group and other permissions when found with
// them (an earlier version's 0755). Missing folders above `owned` are made 0700 too, as the XDG
// base directory rules ask; folders above it that exist are never changed. `below` is a relative
// path of plain names. Fails with the error of the folder that could not be made or tightened
// ("Not a directory (os error 20)").
Status make_private_folder(const std::filesystem::path& owned,
                           const std::filesystem::path& below = {});

// open(2) with O_CREAT and O_CLOEXEC added, after which the file has exactly `mode` whatever the
// umask: a new file is made so, and one found with other permissions (an earlier version's 0644)
// is set to it. Gives the descriptor, or -1 with errno set; a file that this call made and could
// not set is removed again.
int open_with_mode(const std::filesystem::path& path, int flags, mode_t mode = kPrivateFileMode);

}  // namespace vandrel
