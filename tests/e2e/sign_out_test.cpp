// Signing out in the web application disconnects the computer.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

class SignOutScenario : public DesktopScenario {
 protected:
  bool logged(const std::string& event) const {
    auto events = activity_events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  void launch_signed_in() {
    store_key("vk_stored_key");
    program_ = &launch();
    ASSERT_TRUE(wait_until([&] { return logged("window_login_ok"); }, 30s))
        << "the window was not signed in";
    const auto signed_in = mapped(kMainTitle);
    ASSERT_EQ(signed_in.size(), 1u);
    EXPECT_EQ(signed_in[0].width, 1280);
  }

  void expect_disconnected() {
    EXPECT_TRUE(wait_until([&] { return logged("device_disconnected"); }))
        << "no device_disconnected";
    EXPECT_TRUE(wait_until([&] { return !stored_key().has_value(); })) << "the key is still stored";
    EXPECT_TRUE(wait_until([&] {
      return !service_.requests_to("/api/v1/desktop/disconnect").empty();
    })) << "the key was not revoked";
    // `main` is hidden and the onboarding window is back.
    EXPECT_TRUE(wait_until([&] {
      auto shown = mapped(kMainTitle);
      return shown.size() == 1 && shown[0].width == 520 && shown[0].height == 560;
    })) << "expected the onboarding window alone";
    EXPECT_TRUE(program_->running());
  }

  ChildProcess* program_ = nullptr;
};

TEST_F(SignOutScenario, SigningOutInTheWebApplicationDisconnectsTheComputer) {
  serve_signing_out_application(service_);
  launch_signed_in();
  sign_out_user(service_);
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/login").empty(); }))
      << "the application page did not go to /login";
  expect_disconnected();
}

TEST_F(SignOutScenario, AnEndedSessionsRedirectToLoginDisconnectsTheComputer) {
  serve_steered_application(service_);
  FakeAnswer ended = FakeAnswer::text(302, "", "text/plain");
  ended.headers.emplace_back("location", "/login");
  service_.set_default("/documents", ended);
  launch_signed_in();
  steer_window(service_, service_.base_url() + "/documents");
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/login").empty(); }))
      << "the redirect did not reach /login";
  expect_disconnected();
}

}  // namespace
}  // namespace vandrel::test
