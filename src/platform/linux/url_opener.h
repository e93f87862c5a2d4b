#pragma once

// Opens an address with the desktop's default handler for its scheme (GIO), such as the
// default browser for web addresses.

#include <string>

#include "util/result.h"

namespace vandrel {

// Fails when no handler is set for the scheme or it cannot be started.
Status open_with_default_handler(const std::string& url);

}  // namespace vandrel
