#include "util/spare_file_saver.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/private_files.h"
#include "util/write_all.h"

namespace vandrel {

namespace {

// Moves the file's modification time back by one step of its clock's finest unit.
int mark(int fd) {
  struct stat written {};
  if (::fstat(fd, &written) != 0) return errno;
  timespec time = written.st_mtim;
  if (time.tv_nsec > 0) {
    --time.tv_nsec;
  } else {
    --time.tv_sec;
    time.tv_nsec = 999'999'999;
  }
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, time};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

std::filesystem::path spare_of(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".spare");
}

}  // namespace

SpareFileSaver::SpareFileSaver(std::filesystem::path path)
    : path_(std::move(path)), spare_path_(spare_of(path_)) {}

int SpareFileSaver::open_spare(size_t same_as_before, size_t& unchanged) {
  if (spare_ && file_identity(spare_path_) == spare_ && spare_->links == 1) {
    const int fd = ::open(spare_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      unchanged = std::min(spare_same_, same_as_before);
      return fd;
    }
  }
  // A spare of unknown content, or one linked elsewhere, is never written into.
  spare_.reset();
  unchanged = 0;
  ::unlink(spare_path_.c_str());
  return open_with_mode(spare_path_, O_WRONLY | O_EXCL | O_NOFOLLOW);
}

Result<std::optional<FileIdentity>> SpareFileSaver::save(std::string_view content,
                                                         size_t same_as_before) {
  size_t unchanged = 0;
  const int fd = open_spare(same_as_before, unchanged);
  if (fd < 0) {
    // Something else holds the spare's name: this save goes without one.
    if (auto saved = replace_file_atomically(path_, content); !saved)
      return make_error(saved.error());
    saved_.reset();
    return std::optional<FileIdentity>();
  }
  spare_.reset();  // whatever happens now, it is no longer as the last save left it
  unchanged = std::min(unchanged, content.size());
  int error = write_all_at(fd, content.substr(unchanged), static_cast<off_t>(unchanged));
  if (error == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = errno;
  if (error == 0) error = mark(fd);
  struct stat written {};
  if (error == 0 && ::fstat(fd, &written) != 0) error = errno;
  // Without the flush, a crash soon after the exchange may leave the new name on old blocks.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return os_error(error);

  const bool file_was_ours = saved_ && file_identity(path_) == saved_;
  if (::renameat2(AT_FDCWD, spare_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
    // Only a file of this saver's own is kept as the spare: what any other holds is unknown.
    if (file_was_ours) {
      spare_ = file_identity(spare_path_);
      spare_same_ = std::min(saved_size_, same_as_before);
    }
  } else if (errno == ENOENT || errno == EINVAL || errno == ENOSYS) {
    // No file yet, or a file system that cannot exchange names.
    if (::rename(spare_path_.c_str(), path_.c_str()) != 0) return os_error(errno);
  } else {
    return os_error(errno);
  }
  // The exchange lasts only once the folder is on disk. The file already holds the new content
  // whatever this gives, so a failure here does not make the save a failed one.
  sync_folder(path_.parent_path());
  // As written, unless something wrote to it in the moment since.
  saved_ = file_identity(path_);
  if (saved_ != file_identity(written)) saved_.reset();
  saved_size_ = content.size();
  return saved_;
}

}  // namespace vandrel
