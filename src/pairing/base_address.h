#pragma once

// The web service's base address as every request and page address is formed from it.

#include <string>
#include <string_view>

namespace vandrel {

// `api_base` without its trailing run of "/"; nothing else is changed.
std::string base_address(std::string_view api_base);

}  // namespace vandrel
