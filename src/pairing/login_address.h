#pragma once

// The web application's login page that signs a window in with a one-time token.

#include <string>
#include <string_view>

namespace vandrel {

// base + "/desktop/login?token=" + the token as a percent-encoded query value, so that a token
// can only ever be that one parameter's value. Tokens made of unreserved characters are
// unchanged.
std::string login_address(std::string_view base, std::string_view token);

}  // namespace vandrel
