#pragma once

// The error text of a failed file operation: the system's message, then " (os error N)".

#include <string>
#include <system_error>

#include "util/result.h"

namespace vandrel {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);

inline Error os_error(int errno_value) { return make_error(os_error_text(errno_value)); }
inline Error os_error(const std::error_code& code) { return make_error(os_error_text(code)); }

}  // namespace vandrel
