#pragma once

// A byte buffer for secrets that is overwritten with zeros before its memory is released.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vandrel {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes other) noexcept {
    bytes_.swap(other.bytes_);
    return *this;
  }
  ~SecretBytes() { wipe(); }

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void push_back(uint8_t byte);
  void wipe();

 private:
  std::vector<uint8_t> bytes_;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler does not drop.
void secure_zero(void* data, size_t size);

}  // namespace vandrel
