#pragma once

// Opens a web address with the desktop's default browser (GIO's default handler of its scheme).

#include <string>

#include "util/result.h"

namespace vandrel {

// An http or https address: the only kind the opener hands on.
bool is_web_address(const std::string& url);

// Fails for any other address, so that no caller or page can start another scheme's handler
// (a terminal for ssh:, say), and when no browser is set or it cannot be started.
Status open_with_default_handler(const std::string& url);

}  // namespace vandrel
