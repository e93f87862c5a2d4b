// What a page in the main window cannot hand the program: a pairing code of another account,
// through the loopback server that pairing opens, or a login token of another account, through
// the web application's login page. The program's own pairing and sign-in go on as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPairPath = "/api/v1/desktop/pair";

class ForeignCodesScenario : public DesktopScenario {
 protected:
  bool logged(const std::string& event) const {
    const auto events = activity_events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // The application's page at `path` shows in the main window: it asked where to go after the
  // request numbered `after`.
  bool shows(const std::string& path, size_t after) const {
    const auto requests = service_.requests();
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(after), requests.end(),
                       [&](const RecordedRequest& r) { return r.target == "/steer?from=" + path; });
  }

  // Waits until the page shown has asked where to go three more times, the page at `path` each
  // time: a page that another had replaced would not ask at all.
  void expect_still_shown(const std::string& path, size_t asks_before) const {
    ASSERT_TRUE(wait_until([&] {
      return service_.requests_to("/steer").size() >= asks_before + 3;
    })) << "the page at "
        << path << " was replaced";
    EXPECT_EQ(service_.requests_to("/steer").back().target, "/steer?from=" + path);
  }
  size_t asks() const { return service_.requests_to("/steer").size(); }

  // Every request that reached the service with a code or a token in its address.
  std::vector<std::string> foreign_requests() const {
    std::vector<std::string> found;
    for (const auto& r : service_.requests())
      if (r.target.find("ATTACKER") != std::string::npos) found.push_back(r.target);
    return found;
  }

  FakeService site_{foreign_site()};
};

TEST_F(ForeignCodesScenario, PairingWaitsThroughAFramesSweepOfTheLoopbackPortsForTheBrowser) {
  // The frame learns the port from its own site, as a page that had swept it with harmless
  // requests would know it, then tries every road to hand over its code.
  serve_steered_application(
      service_, {{"/sweep", "<iframe src=\"" + site_.base_url() + "/frame\"></iframe>"}});
  serve_cross_site_frame(
      site_, "/frame",
      "(async () => {"
      "  const port = Number(await (await fetch('/port')).text());"
      "  const at = p => 'http://127.0.0.1:' + p + '/pair?code=ATTACKER-';"
      "  const sweep = [];"
      "  for (let p = port - 50; p <= port + 50; ++p)"
      "    sweep.push(fetch(at(p) + 'FETCH', {mode: 'no-cors'}).catch(() => {}));"
      "  await Promise.all(sweep);"
      "  for (let p = port - 5; p <= port + 5; ++p) {"
      "    const f = document.createElement('iframe');"
      "    f.src = at(p) + 'FRAME';"
      "    document.body.appendChild(f);"
      "  }"
      "  await new Promise(r => setTimeout(r, 1000));"
      "  top.location = at(port) + 'TOP';"
      "  await fetch('/acted');"
      "})()");
  site_.set_default("/acted", FakeAnswer::text(200, "", "text/plain"));
  { std::ofstream(home() / "browser-holds"); }

  // No key: onboarding starts pairing, and the browser is asked to open the pairing page.
  launch();
  ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); })) << "no window shown";
  const auto onboarding = mapped(kMainTitle);
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(display_->press_keys(onboarding[0], {"Tab", "Return"}));
    opened = wait_until([&] { return !browser_addresses().empty(); }, 5s);
  }
  ASSERT_TRUE(opened) << "the connect button did not open the browser";
  std::smatch port;
  const std::string address = browser_addresses().front();
  ASSERT_TRUE(std::regex_search(address, port, std::regex("[?&]port=([0-9]+)"))) << address;
  site_.set_default("/port", FakeAnswer::text(200, port[1].str(), "text/plain"));

  // A second launch brings the main window, which the frame's page then shows.
  EXPECT_EQ(launch().wait_for_exit(20s), 0);
  size_t before = service_.requests().size();
  steer_window(service_, service_.base_url() + "/sweep");
  ASSERT_TRUE(wait_until([&] { return shows("/sweep", before); })) << "the page did not show";
  let_frames_act(site_);
  ASSERT_TRUE(wait_until([&] { return !site_.requests_to("/acted").empty(); }, 30s))
      << "the frame did not sweep";
  let_frames_act(site_, false);
  // Neither the top-level navigation that the frame set off nor the application page's own
  // takes the window there.
  expect_still_shown("/sweep", asks());
  const size_t asks_before = asks();
  steer_window(service_, "http://127.0.0.1:" + port[1].str() + "/pair?code=ATTACKER-STEER");
  expect_still_shown("/sweep", asks_before);

  EXPECT_TRUE(service_.requests_to(kPairPath).empty()) << "a foreign code was exchanged";
  EXPECT_FALSE(stored_key().has_value());
  EXPECT_FALSE(logged("paired"));

  // The user approves in the browser: the browser's own code pairs the computer, and the pairing
  // answer's token signs the main window in.
  { std::ofstream(home() / "browser-approves"); }
  ASSERT_TRUE(wait_until([&] { return stored_key().has_value(); }, 30s)) << "no key stored";
  EXPECT_EQ(stored_key(), "vk_test_key");
  const auto pair = service_.requests_to(kPairPath);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].json().value("code", ""), "pair-code-1");
  EXPECT_TRUE(fs::exists(home() / "pairing-confirmation.html"));
  EXPECT_TRUE(wait_until([&] {
    const auto login = service_.requests_to("/desktop/login");
    return !login.empty() && login.back().target == "/desktop/login?token=login-token-1";
  })) << "the main window was not signed in after pairing";
}

TEST_F(ForeignCodesScenario, AFramesLoginTokenNeverSignsTheMainWindowIn) {
  const std::string login = service_.base_url() + "/desktop/login";
  serve_steered_application(
      service_, {{"/framed", "<iframe src=\"" + site_.base_url() + "/frame\"></iframe>"}});
  serve_cross_site_frame(site_, "/frame",
                         "fetch('" + login +
                             "?token=ATTACKER-FETCH', {mode: 'no-cors', credentials: 'include'});"
                             "top.location = '" +
                             login + "?token=ATTACKER-TOP'; fetch('/acted')");
  site_.set_default("/acted", FakeAnswer::text(200, "", "text/plain"));
  store_key("vk_stored_key");
  launch();
  // The start-up sign-in completes as before.
  ASSERT_TRUE(wait_until([&] { return logged("window_login_ok"); }, 30s))
      << "the window was not signed in";
  ASSERT_EQ(service_.requests_to("/desktop/login").size(), 1u);
  EXPECT_EQ(service_.requests_to("/desktop/login")[0].target, "/desktop/login?token=login-token-1");

  size_t before = service_.requests().size();
  steer_window(service_, service_.base_url() + "/framed");
  ASSERT_TRUE(wait_until([&] { return shows("/framed", before); })) << "the page did not show";
  let_frames_act(site_);
  ASSERT_TRUE(wait_until([&] { return !site_.requests_to("/acted").empty(); }))
      << "the frame did not act";
  let_frames_act(site_, false);
  expect_still_shown("/framed", asks());

  EXPECT_EQ(foreign_requests(), std::vector<std::string>{});
  EXPECT_EQ(service_.requests_to("/desktop/login").size(), 1u);
  EXPECT_EQ(stored_key(), "vk_stored_key");
  EXPECT_FALSE(logged("device_disconnected"));
}

}  // namespace
}  // namespace vandrel::test
