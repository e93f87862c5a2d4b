#pragma once

// The addresses of this computer's network interfaces, as they are now.

#include <vector>

#include "platform/window_guard.h"
#include "util/result.h"

namespace vandrel {

// Every IPv4 and IPv6 address of every interface; an error when the system cannot list them.
Result<std::vector<IpAddress>> interface_addresses();

}  // namespace vandrel
