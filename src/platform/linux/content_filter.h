#pragma once

// A guard's request rules as WebKit's content filter: its JSON rule list.

#include <string>

#include "platform/window_guard.h"

namespace vandrel {

// Blocks every request that matches a shut_out pattern and no exception, and every request but
// the top frame's own document load that matches a program_only pattern (a frame's document load
// included: only the top frame's is left to the navigation decision).
std::string content_filter_source(const RequestRules& rules);

}  // namespace vandrel
