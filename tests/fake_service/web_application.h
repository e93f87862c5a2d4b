#pragma once

// The web application's own pages, as the fake service plays them for a main window that a test
// drives end to end:
//   GET /                          a small application page titled "Vandrel web"
//   GET /desktop/login?token=...   signs the window in: a session cookie, then "/"
//   GET /login                     the application's sign-in page

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_service/fake_service.h"

namespace vandrel::test {

inline constexpr const char* kSessionCookie = "next-auth.session-token";

void serve_web_application(FakeService& service);

// The session cookie that signing the window in sets lasts `lifetime` (none: the browsing session).
void serve_session_for(FakeService& service, std::optional<std::chrono::seconds> lifetime);
// The application's sign-out: "/logout" clears the session cookie and answers 302 to "/login".
void serve_sign_out(FakeService& service);

// From now on the application page waits for the user to sign out: it asks the service every
// 200 ms and, once sign_out_user was called, sends its window to "/logout", the way the web
// application does when the user signs out.
void serve_signing_out_application(FakeService& service);
void sign_out_user(FakeService& service);

// The service's pairing page, for a real browser: "/desktop/pair?port=P&..." sets each of
// `cookies` (Set-Cookie values) and redirects to "/desktop/approve?port=P", which stands for the
// signed-in user's approval and redirects to "http://127.0.0.1:P/pair?code=pair-code-1".
void serve_approval_page(FakeService& service, const std::vector<std::string>& cookies);

// From now on the application's pages "/" and "/login" follow the test: shown in a window (not
// in a frame), each asks the service every 200 ms where to go ("/steer?from=" and its own path)
// and, once steer_window named an address, sends its window there the way the application's own
// links and scripts do.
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

// A page of another site at `path`, to be shown in a frame of an application page: it waits,
// asking its own site every 200 ms, until let_frames_act, then runs the script `action` once.
void serve_cross_site_frame(FakeService& site, const std::string& path, const std::string& action);
// From now on the frames of `site` act (or, with false, wait again).
void let_frames_act(FakeService& site, bool act = true);

}  // namespace vandrel::test
