/*
 * Builds service addresses by removing the trailing slashes from api_base and appending a path.
 */
#include "config/service_address.h"

namespace vandrel {

std::string base_address(std::string_view api_base) {
  // "base/api//" keeps up to the last "i" and gives "base/api". A base made only of slashes finds
  // nothing, so it gives "".
  const size_t end = api_base.find_last_not_of('/');
  return std::string(api_base.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string service_url(std::string_view api_base, std::string_view path) {
  return base_address(api_base) + std::string(path);
}

}  // namespace vandrel
