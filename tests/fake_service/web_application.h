#pragma once

// The web application's own pages, as the fake service plays them for a main window that a test
// drives end to end:
//   GET /                          a small application page titled "Vandrel web"
//   GET /desktop/login?token=...   signs the window in: a session cookie, then "/"
//   GET /login                     the application's sign-in page

#include <string>
#include <utility>
#include <vector>

#include "fake_service/fake_service.h"

namespace vandrel::test {

inline constexpr const char* kSessionCookie = "next-auth.session-token";

void serve_web_application(FakeService& service);

// From now on the application page waits for the user to sign out: it asks the service every
// 200 ms and, once sign_out_user was called, sends its window to "/login", the way the web
// application does when the user signs out.
void serve_signing_out_application(FakeService& service);
void sign_out_user(FakeService& service);

// From now on the application's pages "/" and "/login" follow the test: shown in a window (not
// in a frame), each asks the service every 200 ms where to go and, once steer_window named an
// address, sends its window there the way the application's own links and scripts do.
// `extra_pages` are more pages of the application (path to body), served the same way.
void serve_steered_application(
    FakeService& service, const std::vector<std::pair<std::string, std::string>>& extra_pages = {});
// The next ask of the page shown gets `url`.
void steer_window(FakeService& service, const std::string& url);
// How a page of another site sends its window on, as soon as it is loaded.
enum class Road { kLink, kScript, kRedirect };

// The page at `path` of another site, which sends its window to `target` by `road` (a redirect of
// its own server at `path` + "-bounce").
void serve_foreign_road(FakeService& site, const std::string& path, Road road,
                        const std::string& target);

}  // namespace vandrel::test
