// The stored service address: one that is no web address opens the main window on the built-in
// address and the program runs on; one on this computer's port 80, which no address names, signs
// the window in as any other.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DesktopScenario, AStoredAddressThatIsNoWebAddressStillReachesTheMainWindow) {
  store_key("vk_stored_key");
  for (const std::string stored : {"file:a/x", "http://", "javascript:alert(1)"}) {
    SCOPED_TRACE(stored);
    write_settings({{"api_base", stored}});
    const auto failed_sign_ins = [&] {
      const auto events = activity_events();
      return std::count(events.begin(), events.end(), "window_login_failed");
    };
    const auto failed_before = failed_sign_ins();

    auto& program = launch();
    ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); }))
        << "no window shown; exit status " << program.wait_for_exit(0ms).value_or(-1);
    const auto shown = mapped(kMainTitle);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 1280);
    EXPECT_EQ(shown[0].height, 820);
    // The sign-in meets the stored address and fails on its own.
    EXPECT_TRUE(wait_until([&] { return failed_sign_ins() > failed_before; }))
        << "the sign-in did not fail";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(read_settings()["api_base"], stored);

    program.kill();
    ASSERT_TRUE(program.wait_for_exit(10s));
    ASSERT_TRUE(wait_until([&] { return mapped(kMainTitle).empty(); }));
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(DesktopScenario, AServiceOnThisComputersDefaultPortSignsTheWindowIn) {
  std::unique_ptr<FakeService> service;
  ASSERT_NO_THROW(service = std::make_unique<FakeService>("127.0.0.1", 80));
  serve_web_application(*service);
  write_settings({{"api_base", "http://127.0.0.1"}});
  store_key("vk_stored_key");
  auto& program = launch();
  ASSERT_TRUE(wait_until(
      [&] {
        const auto events = activity_events();
        return std::find(events.begin(), events.end(), "window_login_ok") != events.end();
      },
      60s))
      << "the window was not signed in";
  EXPECT_EQ(service->requests_to("/desktop/login").at(0).target,
            "/desktop/login?token=login-token-1");
  // The window's own page loaded after it, from the same origin.
  EXPECT_FALSE(service->requests_to("/").empty());
  EXPECT_TRUE(program.running());
  EXPECT_EQ(service_.request_count(), 0u);
}

}  // namespace
}  // namespace vandrel::test
