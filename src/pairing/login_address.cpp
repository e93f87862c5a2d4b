/*
 * Builds the login page address from the base, the login page path and the percent-encoded token.
 */
#include "pairing/login_address.h"

#include "config/service_address.h"
#include "util/query_encoding.h"

namespace vandrel {

std::string login_address(std::string_view base, std::string_view token) {
  std::string address(base);
  address += kLoginPagePath;
  address += "?token=";
  address += encode_query_value(token);
  return address;
}

}  // namespace vandrel
