// Signing out in the web application disconnects the computer, and so does a session that ended;
// nothing another site's page or frame does in the main window signs it out.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisconnectPath = "/api/v1/desktop/disconnect";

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

  // The application's page at `path` shows in the main window: it asked where to go after the
  // request numbered `after` (a page restored from the history asks without being requested).
  bool shows(const std::string& path, size_t after) const {
    const auto requests = service_.requests();
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(after), requests.end(),
                       [&](const RecordedRequest& r) { return r.target == "/steer?from=" + path; });
  }

  void expect_disconnected() {
    EXPECT_TRUE(wait_until([&] { return logged("device_disconnected"); }))
        << "no device_disconnected";
    EXPECT_TRUE(wait_until([&] { return !stored_key().has_value(); })) << "the key is still stored";
    EXPECT_TRUE(wait_until([&] { return !service_.requests_to(kDisconnectPath).empty(); }))
        << "the key was not revoked";
    // `main` is hidden and the onboarding window is back.
    EXPECT_TRUE(wait_until([&] {
      auto shown = mapped(kMainTitle);
      return shown.size() == 1 && shown[0].width == 520 && shown[0].height == 560;
    })) << "expected the onboarding window alone";
    EXPECT_TRUE(program_->running());
  }

  void expect_connected(const std::string& after) const {
    EXPECT_FALSE(logged("device_disconnected")) << after;
    EXPECT_TRUE(service_.requests_to(kDisconnectPath).empty()) << after;
    EXPECT_EQ(stored_key(), "vk_stored_key") << after;
  }

  static std::string site_requests(const FakeService& site) {
    std::string seen;
    for (const auto& r : site.requests()) seen += " " + r.target;
    return seen;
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

TEST_F(SignOutScenario, ASessionWhoseCookieExpiredDisconnectsTheComputer) {
  // The sign-in finds the cookie at its second check, 3.5 s after the cookie was set; by the end
  // of the wait below the cookie has outlived its 8 s.
  serve_steered_application(service_);
  serve_session_for(service_, 8s);
  FakeAnswer ended = FakeAnswer::text(302, "", "text/plain");
  ended.headers.emplace_back("location", "/login");
  service_.set_default("/documents", ended);
  launch_signed_in();
  std::this_thread::sleep_for(6s);
  steer_window(service_, service_.base_url() + "/documents");
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/login").empty(); }))
      << "the redirect did not reach /login";
  expect_disconnected();
}

TEST_F(SignOutScenario, NoRoadOfAnotherSiteToLoginSignsTheComputerOut) {
  // Another site, in frames of the application's pages and as a page of its own.
  FakeService site(foreign_site());
  const std::string login = service_.base_url() + "/login";
  const auto framed = [&](const std::string& path, const std::string& attributes) {
    return "<iframe " + attributes + " src=\"" + site.base_url() + path + "\"></iframe>";
  };
  serve_steered_application(service_,
                            {{"/framed-top", framed("/top", "")},
                             {"/framed-redirect", framed("/redirect", "")},
                             {"/framed-back", framed("/back", "sandbox=\"allow-scripts\"")},
                             {"/onward", "<script>location.href = '/login';</script>"}});
  FakeAnswer to_login = FakeAnswer::text(302, "", "text/plain");
  to_login.headers.emplace_back("location", "/login");
  service_.set_default("/redir", to_login);
  serve_sign_out(service_);
  serve_cross_site_frame(site, "/top", "top.location = '" + login + "'");
  serve_cross_site_frame(site, "/redirect",
                         "top.location = '" + service_.base_url() + "/redir?to=/login'");
  // The window comes to this page from "/login", where the road before left it: the history
  // holds it.
  serve_cross_site_frame(site, "/back", "history.back()");
  serve_foreign_road(site, "/foreign", Road::kScript, service_.base_url() + "/onward");

  const struct {
    std::string name;
    // Where the window is sent first; its frame, if any, then acts.
    std::string url;
    bool frame_acts;
  } roads[] = {
      {"a frame sends the top page to /login", service_.base_url() + "/framed-top", true},
      {"a frame sends it through the application's redirect",
       service_.base_url() + "/framed-redirect", true},
      {"a sandboxed frame goes back in the history", service_.base_url() + "/framed-back", true},
      {"another site's page sends it to an application page that goes on",
       site.base_url() + "/foreign", false},
  };
  launch_signed_in();
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string first = road.url.substr(road.url.rfind('/'));
    size_t before = service_.requests().size();
    steer_window(service_, road.url);
    if (road.frame_acts) {
      ASSERT_TRUE(wait_until([&] { return shows(first, before); }));
      before = service_.requests().size();
      let_frames_act(site);
    }
    ASSERT_TRUE(wait_until([&] { return shows("/login", before); }))
        << "the window did not come to /login; the other site saw " << site_requests(site);
    let_frames_act(site, false);
    expect_connected("after " + road.name);
  }
  // The window still counts as signed in: the application's own sign-out disconnects it.
  steer_window(service_, service_.base_url() + "/logout");
  expect_disconnected();
  EXPECT_TRUE(browser_addresses().empty());
}

}  // namespace
}  // namespace vandrel::test
