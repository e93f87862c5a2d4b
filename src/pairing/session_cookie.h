#pragma once

// Whether the main window's web view holds the web application's session cookie.

#include <string>
#include <string_view>

namespace vandrel {

class App;

// Found anywhere in a cookie's name, byte for byte.
inline constexpr std::string_view kSessionCookieMarker = "next-auth.session-token";

// Asks the main window's cookie store, on the main thread, for the cookies of `base_url` and
// tells whether one has a name containing the marker. Only names are looked at. False on every
// failure: the event loop has ended, the window or its web view is gone, the store fails.
// Blocks until the main thread answers; never call it on the main thread.
bool read_session_cookie(App& app, const std::string& base_url);

}  // namespace vandrel
