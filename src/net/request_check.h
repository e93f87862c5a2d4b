#pragma once

// What a request must satisfy before the HTTP client sends anything.

#include <string_view>

namespace vandrel {

// A non-empty run of letters, digits and ! # $ % & ' * + - . ^ _ ` | ~ (an HTTP token).
bool is_http_token(std::string_view text);

// No byte below 0x20 other than TAB, and no 0x7F; bytes from 0x80 up are allowed.
bool is_header_value(std::string_view text);

}  // namespace vandrel
