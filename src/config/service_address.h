#pragma once

// Addresses on the web service, formed from the `api_base` setting: every trailing "/" is removed
// first, then a path that begins with "/" is appended.

#include <string>
#include <string_view>

namespace vandrel {

// `api_base` without its trailing run of "/"; nothing else is changed.
std::string base_address(std::string_view api_base);

// base_address(api_base) followed by `path`.
std::string service_url(std::string_view api_base, std::string_view path);

}  // namespace vandrel
