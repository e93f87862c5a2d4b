/*
 * Strips the trailing slashes from the service's base address.
 */
#include "pairing/base_address.h"

namespace vandrel {

std::string base_address(std::string_view api_base) {
  const size_t end = api_base.find_last_not_of('/');
  return std::string(api_base.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace vandrel
