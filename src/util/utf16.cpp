#include "util/utf16.h"

#include <cstdint>

#include "util/secure_zero.h"
#include "util/utf8.h"

namespace vandrel {

std::optional<size_t> utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const CodePoint code_point = read_code_point(text, at);
    if (!code_point.valid) return std::nullopt;
    // A code point beyond the Basic Multilingual Plane is a surrogate pair.
    units += code_point.value >= 0x10000 ? 2 : 1;
    at += code_point.length;
  }
  return units;
}

std::optional<std::string> utf8_from_utf16le(std::string_view units) {
  if (units.size() % 2 != 0) return std::nullopt;
  const size_t count = units.size() / 2;
  const auto byte = [&](size_t at) { return char32_t(static_cast<uint8_t>(units[at])); };
  const auto unit = [&](size_t at) -> char32_t { return byte(2 * at) | byte(2 * at + 1) << 8; };
  std::string text;
  // At most three UTF-8 bytes per code unit: no reallocation, no stray copy of the key.
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    char32_t code_point = unit(i);
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      secure_zero(text.data(), text.size());
      return std::nullopt;
    }
    append_code_point(text, code_point);
  }
  return text;
}

}  // namespace vandrel
