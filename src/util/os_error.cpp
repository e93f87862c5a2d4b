/*
 * Formats an errno value or error_code as the system's message followed by its number in
 * parentheses.
 */
#include "util/os_error.h"

namespace vandrel {

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::system_category()));
}

std::string os_error_text(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace vandrel
