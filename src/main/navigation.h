#pragma once

// The main window's navigation filter: identity providers' sign-in pages go to the browser, and
// the web application's own "/login" page tells a sign-out from a window never signed in.

#include <array>
#include <string_view>

#include "net/url.h"
#include "platform/shell.h"

namespace vandrel {

class App;

// Tested in this order; a host matches one exactly or as a sub-domain of it.
inline constexpr std::array<std::string_view, 3> kSignInHosts = {
    "accounts.google.com",
    "appleid.apple.com",
    "login.microsoftonline.com",
};

// Decides one step of a top-level navigation of the main window; true lets it proceed.
// A sign-in host's page is refused: an http or https one is opened in the browser and a window
// sign-in started, any other scheme goes nowhere. Once "/login" on `app_origin` (the main
// window's own address) has committed, a window not signed in is signed in, and one signed in
// counts as signed out only when it no longer holds the session cookie: any page, a frame of
// another site included, can send the window to "/login", but only the end of the session takes
// the cookie away. Never waits: the browser is asked, the sign-in started, the cookie store asked
// and the disconnect handler posted to the main thread once it has answered. Main thread only.
bool on_navigation(App& app, const UrlParts& app_origin, const Navigation& navigation);

// The main window's page is gone and may load again (WindowEvent::Kind::kLoadAgain): with a
// stored key the window is signed in as at start, which loads it; without one it loads its own
// address again. Never waits: the key is read on a task. Main thread only.
void load_main_window_again(App& app);

// True when `host` is `sign_in_host` or one of its sub-domains, byte for byte.
bool is_sign_in_host(std::string_view host, std::string_view sign_in_host);

}  // namespace vandrel
