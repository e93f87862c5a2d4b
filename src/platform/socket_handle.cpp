/*
 * Closes any held descriptor, then stores -1 so later resets skip closing.
 */
#include "platform/socket_handle.h"

#include <unistd.h>

namespace vandrel {

void SocketHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vandrel
