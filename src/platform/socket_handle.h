#pragma once

// Owns one socket descriptor and closes it when it goes.

#include <utility>

namespace vandrel {

class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~SocketHandle() { reset(); }

  int fd() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace vandrel
