// Signing out in the web application disconnects the computer.

#include <gtest/gtest.h>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DesktopScenario, SigningOutInTheWebApplicationDisconnectsTheComputer) {
  serve_signing_out_application(service_);
  store_key("vk_stored_key");
  auto& program = launch();
  ASSERT_TRUE(wait_until(
      [&] {
        auto events = activity_events();
        return std::find(events.begin(), events.end(), "window_login_ok") != events.end();
      },
      30s))
      << "the window was not signed in";
  const auto signed_in = mapped(kMainTitle);
  ASSERT_EQ(signed_in.size(), 1u);
  EXPECT_EQ(signed_in[0].width, 1280);

  sign_out_user(service_);
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/login").empty(); }))
      << "the application page did not go to /login";
  EXPECT_TRUE(wait_until([&] {
    auto events = activity_events();
    return std::find(events.begin(), events.end(), "device_disconnected") != events.end();
  })) << "no device_disconnected";
  EXPECT_TRUE(wait_until([&] { return !stored_key().has_value(); })) << "the key is still stored";
  EXPECT_TRUE(wait_until([&] {
    return !service_.requests_to("/api/v1/desktop/disconnect").empty();
  })) << "the key was not revoked";
  // `main` is hidden and the onboarding window is back.
  EXPECT_TRUE(wait_until([&] {
    auto shown = mapped(kMainTitle);
    return shown.size() == 1 && shown[0].width == 520 && shown[0].height == 560;
  })) << "expected the onboarding window alone";
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
