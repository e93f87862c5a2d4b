// What a page in the main window can make the program do: frames and other sites' pages open
// nothing in the browser, sign nothing in and never disconnect the computer; only the web
// application itself signs it out.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisconnectPath = "/api/v1/desktop/disconnect";
constexpr const char* kTokenPath = "/api/v1/desktop/login-token";

class MainWindowScenario : public DesktopScenario {
 protected:
  bool logged(const std::string& event) const {
    const auto events = activity_events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // Starts the program with a stored key and waits until its window is signed in.
  void launch_signed_in() {
    store_key("vk_stored_key");
    launch();
    ASSERT_TRUE(wait_until([&] { return logged("window_login_ok"); }, 30s))
        << "the window was not signed in";
  }

  // Sends the main window, from the application page it shows, to `url`, and waits until the
  // application's page at `path` has been requested once more and shows: it asks where to go
  // next. By then a disconnect that the way there set off has been logged.
  void go_and_wait_for(const std::string& url, const std::string& path) {
    const size_t before = service_.requests_to(path).size();
    steer_window(service_, url);
    ASSERT_TRUE(wait_until([&] { return service_.requests_to(path).size() > before; }))
        << "the window did not reach " << path;
    ASSERT_TRUE(wait_until([&] { return asks_after_last(path); }))
        << "the page at " << path << " did not show";
  }

  bool asks_after_last(const std::string& path) const {
    const auto requests = service_.requests();
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                   [&](const RecordedRequest& r) { return r.path == path; });
    return std::find_if(requests.rbegin(), last,
                        [](const RecordedRequest& r) { return r.path == "/steer"; }) != last;
  }

  void expect_connected(const std::string& after) const {
    EXPECT_FALSE(logged("device_disconnected")) << after;
    EXPECT_TRUE(service_.requests_to(kDisconnectPath).empty()) << after;
    EXPECT_EQ(stored_key(), "vk_stored_key") << after;
  }

  // The application's own sign-out still signs the computer out.
  void expect_signing_out_still_works() {
    serve_sign_out(service_);
    steer_window(service_, service_.base_url() + "/logout");
    EXPECT_TRUE(wait_until([&] { return logged("device_disconnected"); }));
    EXPECT_TRUE(wait_until([&] { return !service_.requests_to(kDisconnectPath).empty(); }));
    EXPECT_TRUE(wait_until([&] { return !stored_key().has_value(); }));
  }
};

TEST_F(MainWindowScenario, FramesOpenNothingAndSignNothingInOrOut) {
  serve_steered_application(service_,
                            {{"/frames",
                              "<iframe src=\"/login?frame\"></iframe>"
                              "<iframe src=\"https://accounts.google.com/gsi/button\"></iframe>"
                              "<iframe src=\"http://eu.accounts.google.com/x\"></iframe>"
                              "<iframe src=\"/to-sign-in\"></iframe>"
                              "<iframe src=\"probe://accounts.google.com/x\"></iframe>"
                              "<iframe src=\"ssh://attacker@appleid.apple.com/\"></iframe>"}});
  FakeAnswer to_sign_in = FakeAnswer::text(302, "", "text/plain");
  to_sign_in.headers.emplace_back("location", "https://login.microsoftonline.com/common");
  service_.set_default("/to-sign-in", to_sign_in);
  launch_signed_in();
  ASSERT_EQ(service_.requests_to(kTokenPath).size(), 1u);

  // Twice: every load of the page brings its frames again.
  for (int load = 0; load < 2; ++load) {
    const size_t frames_at_login = service_.requests_to("/login").size();
    go_and_wait_for(service_.base_url() + "/frames", "/frames");
    ASSERT_TRUE(wait_until([&] {
      return service_.requests_to("/login").size() > frames_at_login &&
             service_.requests_to("/to-sign-in").size() > static_cast<size_t>(load);
    })) << "the frames did not load";
  }
  EXPECT_EQ(service_.requests_to(kTokenPath).size(), 1u) << "a sign-in was started";
  expect_connected("after the frames");
  expect_signing_out_still_works();
  EXPECT_TRUE(browser_addresses().empty());
}

TEST_F(MainWindowScenario, AnotherSitesWaysToLoginLeaveTheComputerConnected) {
  serve_steered_application(service_);
  FakeAnswer expire = FakeAnswer::text(302, "", "text/plain");
  expire.headers.emplace_back("location", "/login");
  service_.set_default("/expire", expire);
  // Another site, on another computer, with a page for each way.
  FakeService site(foreign_site());
  const std::string login = service_.base_url() + "/login";
  const struct {
    std::string path;
    Road road;
    std::string target;
  } ways[] = {
      {"/link", Road::kLink, login},
      {"/script", Road::kScript, login},
      {"/redirect", Road::kRedirect, login},
      // The application's own redirect, on a chain that began on the other site.
      {"/via-app", Road::kScript, service_.base_url() + "/expire"},
  };
  for (const auto& way : ways) serve_foreign_road(site, way.path, way.road, way.target);
  launch_signed_in();

  for (const auto& way : ways) {
    const size_t visits = site.requests_to(way.path).size();
    go_and_wait_for(site.base_url() + way.path, "/login");
    EXPECT_EQ(site.requests_to(way.path).size(), visits + 1) << way.path;
    expect_connected("after " + way.path);
  }
  expect_signing_out_still_works();
  EXPECT_TRUE(browser_addresses().empty());
}

}  // namespace
}  // namespace vandrel::test
