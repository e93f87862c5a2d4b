/*
 * Tells the current UTF-8 form of a stored key from the earlier UTF-16LE form.
 */
#include "platform/linux/secret_text.h"

#include "util/utf16.h"
#include "util/utf8.h"

namespace vandrel {

std::optional<std::string> text_of_secret(std::string_view secret, std::string_view content_type) {
  // Any one sign is enough. For example "ab" as UTF-16LE is the bytes 61 00 62 00: valid UTF-8,
  // but its zero bytes mark it.
  const bool earlier_form = content_type == "application/octet-stream" ||
                            secret.find('\0') != std::string_view::npos || !is_valid_utf8(secret);
  if (!earlier_form) return std::string(secret);
  return utf8_from_utf16le(secret);
}

Status check_secret_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return make_error("the keyring cannot keep a key holding a zero character as text");
  return {};
}

}  // namespace vandrel
