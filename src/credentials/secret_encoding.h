#pragma once

// The stored form of the API key: its text as UTF-16 code units in little-endian byte order,
// without a terminating zero.

#include <optional>
#include <string>
#include <string_view>

#include "credentials/secret_bytes.h"
#include "util/result.h"

namespace vandrel {

// The UTF-16LE code units of `text`; an error when `text` is not well-formed UTF-8.
Result<SecretBytes> utf16le_from_utf8(std::string_view text);

// The UTF-8 text of UTF-16LE code units; none for an odd byte count or an unpaired surrogate.
std::optional<std::string> utf8_from_utf16le(const SecretBytes& secret);

}  // namespace vandrel
