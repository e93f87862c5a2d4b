/*
 * Reads a whole file through a helper that gives the failing errno. read_file turns any such errno
 * into an error, and read_file_if_present treats ENOENT as absence.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace vandrel {

namespace {

// Reads the whole file into `content`; gives the error of the failed step, or 0.
int read_whole(const std::filesystem::path& path, std::string& content) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // open's errno, so a missing file reaches the callers as ENOENT.
  if (fd < 0) return errno;

  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      return error;
    }
    // A read of zero bytes is the end of the file, and short reads just loop for more.
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string content;
  if (const int error = read_whole(path, content); error != 0) return os_error(error);
  return content;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  std::string content;
  const int error = read_whole(path, content);
  if (error == ENOENT) return std::optional<std::string>();
  if (error != 0) return os_error(error);
  return std::optional<std::string>(std::move(content));
}

}  // namespace vandrel
