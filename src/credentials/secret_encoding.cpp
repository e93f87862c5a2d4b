/*
 * Converts the API key between UTF-8 text and the UTF-16LE bytes it is stored as. Decoding UTF-8
 * accepts only the shortest forms of scalar values and splits code points above U+FFFF into
 * surrogate pairs. The reverse direction joins pairs and refuses lone surrogates. Output goes
 * straight into SecretBytes or into a string reserved in advance, so no unwiped copy of the key is
 * left in released memory.
 */
#include "credentials/secret_encoding.h"

#include <cstdint>

namespace vandrel {

namespace {

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `text[i]`, advancing `i` past it; none for anything that is not
// the shortest encoding of a Unicode scalar value.
std::optional<char32_t> next_code_point(std::string_view text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(i);
  size_t length;
  char32_t code_point;
  char32_t smallest;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  // The remaining length is checked before any continuation byte is read.
  if (text.size() - i < length) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    if (!is_continuation(byte(i + k))) return std::nullopt;
    code_point = (code_point << 6) | (byte(i + k) & 0x3Fu);
  }
  // Overlong three- and four-byte forms fail here: E0 80 80 decodes to 0, which is below 0x800.
  if (code_point < smallest || code_point > 0x10FFFF) return std::nullopt;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
  i += length;
  return code_point;
}

void put_unit(SecretBytes& out, char32_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  // The low byte comes first: U+00E9 is written as E9 00.
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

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

Result<SecretBytes> utf16le_from_utf8(std::string_view text) {
  // SecretBytes wipes each buffer it outgrows.
  SecretBytes out;
  for (size_t i = 0; i < text.size();) {
    const auto code_point = next_code_point(text, i);
    if (!code_point) return make_error("The API key is not valid UTF-8 text");
    if (*code_point < 0x10000) {
      put_unit(out, *code_point);
    } else {
      // For U+1F600 the offset is 0xF600, so the high unit is 0xD800+0x3D = 0xD83D and the low
      // unit is 0xDC00+0x200 = 0xDE00.
      const char32_t offset = *code_point - 0x10000;
      put_unit(out, 0xD800 + (offset >> 10));
      put_unit(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> utf8_from_utf16le(const SecretBytes& secret) {
  // An odd byte count cannot be made of whole code units.
  if (secret.size() % 2 != 0) return std::nullopt;
  const size_t count = secret.size() / 2;
  const auto unit = [&](size_t at) -> char32_t {
    return char32_t(secret.data()[2 * at]) | char32_t(secret.data()[2 * at + 1]) << 8;
  };
  std::string text;
  // At most three UTF-8 bytes per code unit: no reallocation, no stray copy of the key.
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    char32_t code_point = unit(i);
    // A high surrogate is joined only when a low one follows, and the pair consumes both units.
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      // The partly decoded key is wiped before the string is dropped.
      secure_zero(text.data(), text.size());
      return std::nullopt;
    }
    put_utf8(text, code_point);
  }
  return text;
}

}  // namespace vandrel
