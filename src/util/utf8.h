#pragma once

// UTF-8 validity as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace vandrel {

bool is_valid_utf8(std::string_view text);

}  // namespace vandrel
