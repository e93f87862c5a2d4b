#pragma once

// JSON string literals as the program writes them: the quotation mark and the backslash escaped,
// \b \t \n \f \r in short form, other control characters as \u00xx in lower-case hex, every
// other character, non-ASCII included, as plain UTF-8. Bytes that are not UTF-8 become U+FFFD.

#include <string>
#include <string_view>

namespace vandrel {

std::string json_string_text(std::string_view text);

}  // namespace vandrel
