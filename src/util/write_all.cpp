#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vandrel {

namespace {

int write_from(int fd, std::string_view bytes, std::optional<off_t> offset) {
  while (!bytes.empty()) {
    const ssize_t written = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                                   : ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    if (offset) *offset += written;
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes) { return write_from(fd, bytes, std::nullopt); }

int write_all_at(int fd, std::string_view bytes, off_t offset) {
  return write_from(fd, bytes, offset);
}

}  // namespace vandrel
