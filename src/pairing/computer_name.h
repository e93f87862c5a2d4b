#pragma once

// The name under which the web service lists this computer.

#include <optional>
#include <string>

namespace vandrel {

// Used when the system gives no host name, so that pairing can still name the device.
inline constexpr const char* kFallbackComputerName = "Vandrel Desktop";

// The host name as UTF-8 text (invalid sequences become U+FFFD), or the fallback name.
std::string computer_name();

// The same rule for a host name already read.
std::string computer_name_from(const std::optional<std::string>& host_name);

}  // namespace vandrel
