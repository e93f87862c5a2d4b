#include "util/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vandrel {

namespace {

enum class Call { kWrite, kPwrite, kSend };

// The one loop behind every whole-buffer write.
int write_from(int fd, std::string_view bytes, Call call, off_t offset) {
  while (!bytes.empty()) {
    ssize_t written = 0;
    switch (call) {
      case Call::kWrite:
        written = ::write(fd, bytes.data(), bytes.size());
        break;
      case Call::kPwrite:
        written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        break;
      case Call::kSend:
        written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        break;
    }
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing taken of a non-empty buffer would only repeat: count it as a failed write.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += written;
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes) { return write_from(fd, bytes, Call::kWrite, 0); }

int write_all_at(int fd, std::string_view bytes, off_t offset) {
  return write_from(fd, bytes, Call::kPwrite, offset);
}

int send_all(int socket, std::string_view bytes) {
  return write_from(socket, bytes, Call::kSend, 0);
}

}  // namespace vandrel
