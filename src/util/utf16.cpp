#include "util/utf16.h"

#include <cstdint>

#include "util/secure_zero.h"
#include "util/utf8.h"

namespace vandrel {

namespace {

void put_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::optional<size_t> utf16_length(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // Each sequence's lead byte counts once; a four-byte one is a surrogate pair.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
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
    put_utf8(text, code_point);
  }
  return text;
}

}  // namespace vandrel
