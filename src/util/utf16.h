#pragma once

// The key's text measured and decoded in UTF-16 code units: the unit of the store's limit, and
// the form of the secret that the Credential Manager keeps (UTF-16 little-endian, without a
// terminating zero), in which earlier versions also kept it in the Secret Service.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The number of UTF-16 code units of `text`; none when `text` is not well-formed UTF-8.
std::optional<size_t> utf16_length(std::string_view text);

// The UTF-8 text of UTF-16LE code units, given as bytes; none for an odd byte count or an
// unpaired surrogate.
std::optional<std::string> utf8_from_utf16le(std::string_view units);

}  // namespace vandrel
