#pragma once

// UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing above U+10FFFF), and
// the lenient decoding of bytes that came from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

// One code point read from UTF-8 bytes.
struct CodePoint {
  char32_t value = 0;  // U+FFFD when the bytes are ill-formed
  size_t length = 0;   // the bytes read: the whole sequence, or else its maximal ill-formed
                       // subpart (at least 1)
  bool valid = false;
};

// The code point whose sequence starts at `at`, which must be before the end of `bytes`. The
// caller decides what an ill-formed one means: replace it, refuse the text or stop there.
CodePoint read_code_point(std::string_view bytes, size_t at);

// Appends the UTF-8 form of `code_point`; a value that is no Unicode scalar value (a surrogate
// or above U+10FFFF) is appended as U+FFFD. Within the string's capacity nothing is allocated.
void append_code_point(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vandrel
