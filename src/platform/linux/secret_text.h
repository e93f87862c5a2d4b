#pragma once

// The forms of the key's text in a Secret Service item. The program writes the text itself, as
// UTF-8 with the content type "text/plain", which secret-tool and the keyring's manager show.
// Earlier versions wrote the text's UTF-16LE code units ("application/octet-stream").
//
// gnome-keyring keeps no content type: it answers "text/plain" for every secret, the earlier ones
// included. So the bytes decide too: text is UTF-8 and holds no zero byte, while the code units
// of a key with any ASCII letter in it hold one.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

inline constexpr const char* kTextContentType = "text/plain";

// The text in a secret of `content_type`: as it stands when it is text, decoded from UTF-16LE
// when it is of the earlier form (application/octet-stream, a zero byte, or not UTF-8); none when
// the earlier form does not decode (an odd byte count, an unpaired surrogate).
std::optional<std::string> text_of_secret(std::string_view secret, std::string_view content_type);

// Whether `text` can be written as a text secret: a zero byte would read as the earlier form.
Status check_secret_text(std::string_view text);

}  // namespace vandrel
