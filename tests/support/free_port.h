#pragma once

#include <cstdint>

namespace vandrel::test {

// A port of 127.0.0.1 on which nothing listens, for now.
uint16_t free_port();

}  // namespace vandrel::test
