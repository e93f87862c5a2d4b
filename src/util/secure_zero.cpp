/*
 * Wipes memory with OPENSSL_cleanse, skipping null pointers and zero sizes.
 */
#include "util/secure_zero.h"

#include <openssl/crypto.h>

namespace vandrel {

void secure_zero(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace vandrel
