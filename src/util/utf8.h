#pragma once

// UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing above U+10FFFF), and
// the lenient decoding of bytes that came from outside.

#include <string>
#include <string_view>

namespace vandrel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vandrel
