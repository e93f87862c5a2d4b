#pragma once

// Writing a whole buffer to a descriptor, through interrupted and short writes.

#include <sys/types.h>

#include <string_view>

namespace vandrel {

// Writes all of `bytes` to `fd`. Gives 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// The same at `offset` of the file (pwrite), leaving the descriptor's own offset alone.
int write_all_at(int fd, std::string_view bytes, off_t offset);

// The same to a connected socket, with send(MSG_NOSIGNAL): a peer that has gone gives EPIPE and
// never raises SIGPIPE, which would end the program.
int send_all(int socket, std::string_view bytes);

}  // namespace vandrel
