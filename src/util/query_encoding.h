#pragma once

// Percent-encoding of values placed in a query, and its reverse.

#include <string>
#include <string_view>

namespace vandrel {

// Copies the unreserved characters (A-Z a-z 0-9 - . _ ~) and writes every other byte as "%XX"
// in upper-case hexadecimal.
std::string encode_query_value(std::string_view text);

// Turns each "%" followed by two hexadecimal digits into that byte. Any other "%" stays, and
// "+" is not a space.
std::string percent_decode(std::string_view text);

}  // namespace vandrel
