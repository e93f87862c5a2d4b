#pragma once

// The web application's own pages, as the fake service plays them for a main window that a test
// drives end to end:
//   GET /                          a small application page titled "Vandrel web"
//   GET /desktop/login?token=...   signs the window in: a session cookie, then "/"
//   GET /login                     the application's sign-in page

#include "fake_service/fake_service.h"

namespace vandrel::test {

inline constexpr const char* kSessionCookie = "next-auth.session-token";

void serve_web_application(FakeService& service);

// From now on the application page waits for the user to sign out: it asks the service every
// 200 ms and, once sign_out_user was called, sends its window to "/login", the way the web
// application does when the user signs out.
void serve_signing_out_application(FakeService& service);
void sign_out_user(FakeService& service);

}  // namespace vandrel::test
