#pragma once

// Whether the main window's web view holds the web application's session cookie.

#include <functional>
#include <string>
#include <string_view>

namespace vandrel {

class App;

// Found anywhere in a cookie's name, byte for byte.
inline constexpr std::string_view kSessionCookieMarker = "next-auth.session-token";

// Asks the main window's cookie store for the cookies of `base_url` and tells `done`, on the main
// thread once the store has answered, whether one has a name containing the marker. Only names
// are looked at. False when the store fails; without a main window, false at once. Never waits.
// Main thread only.
void probe_session_cookie(App& app, const std::string& base_url, std::function<void(bool)> done);

// The same from another thread: posts the probe to the main thread and waits for its answer.
// False on every failure: the event loop has ended, the window or its web view is gone, the store
// fails. Never call it on the main thread.
bool read_session_cookie(App& app, const std::string& base_url);

}  // namespace vandrel
