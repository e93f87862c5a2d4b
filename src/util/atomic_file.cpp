#include "util/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "util/os_error.h"
#include "util/read_file.h"
#include "util/write_all.h"

namespace vandrel {

namespace {

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A new, empty file in `folder` that no other save uses; its name hides it from folder listings.
Result<std::filesystem::path> create_temporary(const std::filesystem::path& folder,
                                               const std::filesystem::path& name, mode_t mode,
                                               int& fd) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    auto candidate = folder / ("." + name.string() + "." + std::to_string(::getpid()) + "." +
                               std::to_string(counter++) + ".tmp");
    fd = open_with_mode(candidate, O_WRONLY | O_EXCL, mode);
    if (fd >= 0) return candidate;
    // Left behind by an earlier process of the same id that was cut short.
    if (errno != EEXIST) return os_error(errno);
  }
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  const int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int fd = -1;
  auto temporary = create_temporary(folder, path.filename(), mode, fd);
  if (!temporary) return make_error(temporary.error());

  int error = write_all(fd, content);
  // Without the flush, a crash soon after the rename may leave the new name on empty blocks.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(temporary->c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary->c_str());
    return os_error(error);
  }
  // The rename itself lasts only once the folder is on disk. The file already holds the new
  // content whatever this gives, so a failure here does not make the save a failed one.
  sync_folder(folder);
  return {};
}

Status replace_file_keeping_damaged(const std::filesystem::path& path, std::string_view content,
                                    const std::function<bool(std::string_view)>& is_valid) {
  auto current = read_file_if_present(path);
  if (!current)
    return make_error(path.filename().string() + " could not be read: " + current.error());
  if (*current && !is_valid(**current)) {
    auto damaged = path;
    damaged += ".damaged";
    if (auto kept = replace_file_atomically(damaged, **current); !kept) return kept;
  }
  return replace_file_atomically(path, content);
}

}  // namespace vandrel
