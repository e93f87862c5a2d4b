/*
 * Creates the program's private folders and opens files with an exact mode whatever the umask.
 * make_private_folder walks from `owned` down through each name of `below`. keep_folder and
 * make_folder call each other, so missing parents are made first, top-down. Folders of the
 * program's own are tightened when found with group or other bits, while those above `owned` are
 * only made when missing.
 */
#include "util/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace vandrel {

namespace {

Status keep_folder(const std::filesystem::path& folder, bool ours);

// Makes `folder` 0700, after its missing parents.
Status make_folder(const std::filesystem::path& folder) {
  const auto parent = folder.parent_path();
  // The root's parent is itself, so this ends the recursion there.
  if (!parent.empty() && parent != folder) {
    if (auto kept = keep_folder(parent, false); !kept) return kept;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
    // EEXIST means something holds the name, and it counts only when it is a directory.
    if (errno != EEXIST) return os_error(errno);
    // Made meanwhile by another thread or process.
    struct stat found;
    if (::stat(folder.c_str(), &found) != 0) return os_error(errno);
    return S_ISDIR(found.st_mode) ? Status{} : os_error(ENOTDIR);
  }
  // The umask may have narrowed it.
  if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return os_error(errno);
  return {};
}

// Makes `folder` when it is missing; tightens it when it is the program's own.
Status keep_folder(const std::filesystem::path& folder, bool ours) {
  struct stat found;
  if (::stat(folder.c_str(), &found) != 0) {
    if (errno != ENOENT) return os_error(errno);
    return make_folder(folder);
  }
  if (!S_ISDIR(found.st_mode)) return os_error(ENOTDIR);
  // Masking with 07700 keeps the owner and special bits and drops group and other, so 0755 becomes
  // 0700.
  if (ours && (found.st_mode & 077) != 0 && ::chmod(folder.c_str(), found.st_mode & 07700) != 0)
    return os_error(errno);
  return {};
}

}  // namespace

Status make_private_folder(const std::filesystem::path& owned, const std::filesystem::path& below) {
  auto folder = owned;
  if (auto kept = keep_folder(folder, true); !kept) return kept;
  for (const auto& name : below) {
    folder /= name;
    if (auto kept = keep_folder(folder, true); !kept) return kept;
  }
  return {};
}

int open_with_mode(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat found;
  // Only the permission bits are compared, so a file already at `mode` needs no fchmod.
  if (::fstat(fd, &found) == 0 && (found.st_mode & 07777) == mode) return fd;
  if (::fchmod(fd, mode) == 0) return fd;
  const int error = errno;
  ::close(fd);
  // With O_EXCL the file can only have been made by this call, so it is the one removed. errno is
  // restored after close and unlink, which may change it.
  if ((flags & O_EXCL) != 0) ::unlink(path.c_str());
  errno = error;
  return -1;
}

}  // namespace vandrel
