// Neither the API key nor a login token may reach the activity log or the program's output.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "loopback_client.h"
#include "pairing/disconnect.h"
#include "pairing/pair_with_browser.h"
#include "pairing/window_login.h"
#include "pairing_fixture.h"
#include "runtime/runtime.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// The three secrets differ from one another, so a leak of any one is found by its own search in
// the log and the output.
constexpr const char* kKey = "vk_SECRET_key_4f9a";
constexpr const char* kPairingToken = "lt_SECRET_from_pairing";
constexpr const char* kLoginToken = "lt_SECRET_from_login";

TEST(Secrets, PairingSignInAndRevocationKeepKeyAndTokensOutOfLogAndOutput) {
  test::FakeService service;
  service.set_default("/api/v1/desktop/pair",
                      FakeAnswer::json(200, {{"apiKey", kKey},
                                             {"keyName", "laptop"},
                                             {"keyPrefix", "vk_SECRET"},
                                             {"loginToken", kPairingToken}}));
  service.set_default("/api/v1/desktop/login-token",
                      FakeAnswer::json(200, {{"loginToken", kLoginToken}}));
  test::TestApp t;
  test::use_service(t, service.base_url());
  window_login_running = false;
  window_logged_in = false;
  int checks = 0;
  // The first two cookie checks find no cookies and the third finds a session cookie, so the
  // sign-in has to keep checking before it succeeds.
  t.shell.add_window("main").set_cookie_script(
      [&](const std::string&) -> Result<std::vector<Cookie>> {
        if (++checks < 3) return std::vector<Cookie>{};
        return std::vector<Cookie>{{"next-auth.session-token", "session-value"}};
      });

  // Capture starts before the pairing thread does, so whatever that thread prints is caught.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto pairing = std::async(std::launch::async, [&] { return pair_with_browser(t); });
  ASSERT_TRUE(test::eventually([&] { return !t.shell.opened_urls().empty(); }));
  const std::string page = t.shell.opened_urls()[0];
  // The port runs from just after "port=" to the first '&'; for example, "?port=5123&name=pc"
  // gives 5123.
  const size_t port_at = page.find("port=") + 5;
  {
    test::LoopbackClient browser(
        static_cast<uint16_t>(std::stoi(page.substr(port_at, page.find('&') - port_at))));
    // The request's head ends in its blank line and names no fetch, so it is taken as a navigation
    // and hands in the code.
    browser.send("GET /pair?code=one-time HTTP/1.1\r\n\r\n");
    (void)browser.read_all();
  }
  ASSERT_EQ(pairing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(pairing.get().ok());
  window_login(t);
  // The disconnect runs on the main thread; draining the shell runs it, and join_all waits for the
  // work it starts, so every entry is written before the log is read.
  ASSERT_TRUE(t.shell.post_to_main([&t] { on_device_disconnected(t); }));
  t.shell.drain();
  t.app().runtime().join_all();
  const std::string output =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

  // The run did what it should, so the check below looks at a log that has its entries.
  for (const char* event :
       {"paired", "window_login_ok", "device_disconnected", "remote_key_revoked"}) {
    // Each event is expected exactly once; a missing entry would leave the secret search below
    // with nothing to check.
    EXPECT_EQ(test::log_entries(t, event).size(), 1u) << event;
  }
  const std::string log = test::log_text(t);
  for (const char* secret : {kKey, kPairingToken, kLoginToken}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace vandrel
