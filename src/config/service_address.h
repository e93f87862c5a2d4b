#pragma once

// Addresses on the web service, formed from the `api_base` setting: every trailing "/" is removed
// first, then a path that begins with "/" is appended.

#include <string>
#include <string_view>

namespace vandrel {

// The service's paths, each appended to base_address(api_base).
// Pages that a browser or the main window opens:
inline constexpr std::string_view kPairingPagePath = "/desktop/pair";  // the approval page
inline constexpr std::string_view kLoginPagePath = "/desktop/login";   // signs a window in by token
inline constexpr std::string_view kSignOutPath = "/login";             // the web application's own
// The API:
inline constexpr std::string_view kHealthPath = "/api/v1/health";
inline constexpr std::string_view kDocumentsPath = "/api/v1/documents";
inline constexpr std::string_view kPairExchangePath = "/api/v1/desktop/pair";
inline constexpr std::string_view kLoginTokenPath = "/api/v1/desktop/login-token";
inline constexpr std::string_view kDisconnectPath = "/api/v1/desktop/disconnect";

// `api_base` without its trailing run of "/"; nothing else is changed.
std::string base_address(std::string_view api_base);

// base_address(api_base) followed by `path`.
std::string service_url(std::string_view api_base, std::string_view path);

}  // namespace vandrel
