/*
 * Opens a regular file read-only and maps it privately, with its pages loaded at once; a FileView
 * owns the mapping and unmaps it when destroyed, and a move passes that ownership on.
 */
#include "util/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace vandrel {

Result<FileView> FileView::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error(error);
  }
  // Directories and other files that are not regular are refused with EINVAL.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return os_error(EINVAL);
  }
  const auto size = static_cast<size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file gives a view with no mapping and empty bytes.
  if (size == 0) {
    ::close(fd);
    return FileView(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // errno is saved here because close could overwrite it.
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return os_error(error);
  return FileView(data, size);
}

FileView::FileView(FileView&& other) noexcept : data_(other.data_), size_(other.size_) {
  // Nulled so that the moved-from view's destructor does not unmap.
  other.data_ = nullptr;
  other.size_ = 0;
}

FileView::~FileView() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace vandrel
