#include "credentials/secret_bytes.h"

#include <openssl/crypto.h>

namespace vandrel {

void secure_zero(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::push_back(uint8_t byte) {
  if (bytes_.size() == bytes_.capacity()) {
    // Grow by hand so the old buffer is wiped, not just released.
    std::vector<uint8_t> bigger;
    bigger.reserve(bytes_.empty() ? 64 : bytes_.capacity() * 2);
    bigger.assign(bytes_.begin(), bytes_.end());
    wipe();
    bytes_.swap(bigger);
  }
  bytes_.push_back(byte);
}

void SecretBytes::wipe() {
  secure_zero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace vandrel
