/*
 * Byte-by-byte checks of header names and values, each a plain predicate over its text.
 */
#include "net/request_check.h"

namespace vandrel {

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Bytes from 0x80 up match neither the ranges nor the punctuation list, so they fail.
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_header_value(std::string_view text) {
  for (unsigned char c : text) {
    // An empty value passes.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace vandrel
