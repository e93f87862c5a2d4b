#pragma once

// The computer's network host name.

#include <optional>
#include <string>

namespace vandrel {

// The host name as the system gives it (bytes, not checked as UTF-8); none when the system has
// none or it cannot be read.
std::optional<std::string> host_name();

}  // namespace vandrel
