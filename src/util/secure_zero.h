#pragma once

// Wiping the bytes of a secret before their memory is released.

#include <cstddef>

namespace vandrel {

// Overwrites `size` bytes at `data` with zeros in a way the compiler does not drop.
void secure_zero(void* data, size_t size);

}  // namespace vandrel
