#pragma once

// The main window's whole guard as the shell takes it: the connection guard's judgement of every
// connection, and the content guard's request rules and decision.

#include <optional>
#include <string_view>

#include "platform/window_guard.h"

namespace vandrel {

// The guard of the main window at `window_url`; none when that address cannot be guarded (it is
// not an absolute address with a host).
std::optional<WindowGuard> main_window_guard(std::string_view window_url);

}  // namespace vandrel
