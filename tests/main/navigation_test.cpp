/*
 * Tests of the main window's navigation filter: which navigations proceed, which are refused and
 * handed to the browser, and when a shown login page signs the device out or starts a window
 * sign-in. MainWindow sets up a fake service, a test app with a window labelled "main", a config
 * pointing at the service and a stored key. It also clears the namespace-level sign-in flags. Its
 * helpers feed Navigation values to on_navigation with the service's origin, then count the side
 * effects. Counts need an order: sign_ins joins runtime tasks before reading requests, and
 * disconnects drains posted work before reading the log. Each case builds a fresh MainWindow so
 * requests, logs and flags start clean.
 */
#include "main/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "config/config.h"
#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "pairing/loopback_client.h"
#include "pairing/pairing_fixture.h"
#include "pairing/window_login.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

// Every request the fake service records on this path stands for one started sign-in, which is how
// the tests count them.
constexpr const char* kTokenPath = "/api/v1/desktop/login-token";

// The main window on the fake service's web application, a stored key, and the sign-in flags
// cleared. A started sign-in shows as a login-token request; a posted disconnect as the main
// window hidden and onboarding built. The window holds no cookies until hold_session.
struct MainWindow {
  // `window` binds to a window owned by `t`, which works because `t` is declared, and so built,
  // before `window`.
  MainWindow() : window(t.shell.add_window("main")) {
    // The flags live outside MainWindow and persist between instances, so each instance resets
    // them before a case sets its own values.
    window_login_running = false;
    window_logged_in = false;
    EXPECT_TRUE(save_config(t, AppConfig{.api_base = service.base_url() + "/"}).ok());
    EXPECT_TRUE(store_api_key(t, "vk_nav").ok());
  }
  // Tasks still running, such as a sign-in, are joined before the fields are destroyed, so none
  // outlives the fake service or the test app.
  ~MainWindow() { t.app().runtime().join_all(); }

  std::string app(const std::string& path) const { return service.base_url() + path; }
  // A step of a navigation to `url`.
  bool go(const std::string& url) { return filter(Navigation{.url = url}); }
  // The window shows `url`: its step, then its commit, as the shell tells.
  void show(const std::string& url) {
    EXPECT_TRUE(go(url)) << url;
    EXPECT_TRUE(filter(Navigation{.url = url, .committed = true})) << url;
  }
  // The filter is given the service's root as the application origin, so only URLs with the same
  // scheme, host and port count as the application's own pages.
  bool filter(const Navigation& navigation) {
    const auto origin = url_parts(app("/"));
    return on_navigation(t, *origin, navigation);
  }
  // Each cookie read gets this script's answer; an unrelated cookie is always present, so the
  // filter must look for the session token by name rather than for any cookie.
  void hold_session(bool held) {
    window.set_cookie_script([held](const std::string&) -> Result<std::vector<Cookie>> {
      if (!held) return std::vector<Cookie>{{"theme", "dark"}};
      return std::vector<Cookie>{{"theme", "dark"}, {"next-auth.session-token", "s1"}};
    });
  }
  // Sign-ins started, once the tasks have ended.
  size_t sign_ins() {
    // A sign-in makes its token request on a background task, so the tasks are joined first or the
    // count could read zero too early.
    t.app().runtime().join_all();
    return service.requests_to(kTokenPath).size();
  }
  // Disconnects carried out, once everything posted has run.
  size_t disconnects() {
    // A disconnect is posted to the main thread, so posted work is drained before the log entry is
    // looked for.
    t.shell.drain();
    return test::log_entries(t, "device_disconnected").size();
  }
  // Both a logged disconnect and a built onboarding window must be seen, so a log entry alone does
  // not pass.
  bool disconnected() { return disconnects() > 0 && t.shell.window("onboarding") != nullptr; }
  // Each cookie lookup on the main window appears in the shell's call log with this prefix, so the
  // count shows whether the filter read cookies at all.
  size_t cookie_reads() const {
    const auto calls = t.shell.calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& call) { return call.starts_with("main:cookies:"); });
  }

  test::FakeService service;
  test::TestApp t;
  test::FakeWindow& window;
};

// A host matches when equal to the sign-in host or ending in "." plus it: "eu.accounts…" matches,
// while "evilaccounts…" lacks the dot boundary and the upper-case form fails because the
// comparison keeps case.
TEST(NavigationFilter, SignInHostsMatchExactlyOrAsSubDomains) {
  struct Case {
    std::string host;
    std::string_view sign_in;
    bool match;
  } cases[] = {
      {"accounts.google.com", "accounts.google.com", true},
      {"eu.accounts.google.com", "accounts.google.com", true},
      {"evilaccounts.google.com", "accounts.google.com", false},
      {"accounts.google.com.evil.test", "accounts.google.com", false},
      {"ACCOUNTS.GOOGLE.COM", "accounts.google.com", false},
      {".accounts.google.com", "accounts.google.com", true},
      {"", "accounts.google.com", false},
      {"appleid.apple.com", "appleid.apple.com", true},
      {"login.microsoftonline.com", "login.microsoftonline.com", true},
      {"google.com", "accounts.google.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sign_in_host(c.host, c.sign_in), c.match) << c.host;
  }
}

// Each identity-provider URL is refused, opened once in the external browser and starts one
// sign-in, without touching the signed-in flag or disconnecting.
TEST(NavigationFilter, IdentityProvidersOpenInTheBrowserAndStartASignIn) {
  for (const std::string url :
       {"https://accounts.google.com/o/oauth2/auth?client_id=1", "https://appleid.apple.com/auth",
        "https://login.microsoftonline.com/common/oauth2", "https://accounts.google.com/login"}) {
    // Built inside the loop so each URL's opened list and token requests are counted alone.
    MainWindow n;
    window_logged_in = true;
    EXPECT_FALSE(n.go(url)) << url;
    EXPECT_EQ(n.t.shell.opened_urls(), (std::vector<std::string>{url}));
    EXPECT_EQ(n.sign_ins(), 1u) << url;
    EXPECT_TRUE(window_logged_in) << "the flag is left alone: " << url;
    EXPECT_FALSE(n.disconnected());
  }
}

// A sign-in host under any scheme but https is refused too, but nothing is opened and no sign-in
// starts.
TEST(NavigationFilter, SignInHostsOfOtherSchemesAreRefusedAndOpenNothing) {
  for (const std::string url :
       {"probe://accounts.google.com/x", "ssh://attacker@accounts.google.com/",
        "ftp://eu.login.microsoftonline.com/", "webcal://appleid.apple.com/x"}) {
    MainWindow n;
    EXPECT_FALSE(n.go(url)) << url;
    EXPECT_TRUE(n.t.shell.opened_urls().empty()) << url;
    EXPECT_EQ(n.sign_ins(), 0u) << url;
  }
}

TEST(NavigationFilter, ABrowserThatCannotOpenStillRefusesAndSignsIn) {
  MainWindow n;
  // The browser failing to open does not change the filter's answer: the navigation is still
  // refused and the sign-in still starts.
  n.t.shell.fail_open_url("no browser");
  EXPECT_FALSE(n.go("https://accounts.google.com/"));
  EXPECT_EQ(n.sign_ins(), 1u);
}

TEST(NavigationFilter, ShownLoginSignsOutOnlyOnceTheSessionCookieIsGone) {
  struct Case {
    std::string name;
    bool signed_in;
    bool cookie_held;
    bool signs_out;
    bool signs_in;
  } cases[] = {
      {"signed in, the session ended", true, false, true, false},
      {"signed in, the session still held", true, true, false, false},
      {"not signed in, no session", false, false, false, true},
      {"not signed in, a session", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow n;
    // The case sets the flag after construction, since the MainWindow constructor clears it.
    window_logged_in = c.signed_in;
    n.hold_session(c.cookie_held);
    // The query and fragment do not stop the page counting as the login page.
    n.show(n.app("/login?next=/inbox#top"));
    EXPECT_EQ(n.disconnected(), c.signs_out);
    // The flag is cleared only by a sign-out; a sign-out also removes the stored key, as the next
    // line checks.
    EXPECT_EQ(window_logged_in, c.signed_in && !c.signs_out);
    EXPECT_EQ(read_api_key(n.t).has_value(), !c.signs_out);
    EXPECT_EQ(n.sign_ins(), c.signs_in ? 1u : 0u);
    // Only a signed-in window reads cookies, and its first shell call is that read, addressed to
    // the service's base rather than to the login URL.
    if (c.signed_in) {
      // Asked of the base address, as the sign-in asks.
      EXPECT_EQ(n.t.shell.calls().at(0), "main:cookies:" + n.service.base_url());
    }
  }
}

TEST(NavigationFilter, TheLoginPageCountsOnlyOnceItIsShown) {
  // A step to "/login" may still be stopped or sent elsewhere: nothing is decided before the page
  // commits, whether the window is signed in or not.
  for (const bool signed_in : {true, false}) {
    MainWindow n;
    window_logged_in = signed_in;
    // The plain step proceeds and reads no cookies; only a committed navigation counts as a shown
    // page.
    EXPECT_TRUE(n.go(n.app("/login")));
    EXPECT_EQ(n.cookie_reads(), 0u);
    EXPECT_EQ(n.disconnects(), 0u);
    EXPECT_EQ(n.sign_ins(), 0u);
    EXPECT_EQ(window_logged_in, signed_in);
  }
}

TEST(NavigationFilter, TwoLoginsInARowDisconnectOnce) {
  {  // the second is shown while the store has not answered the first
    MainWindow n;
    window_logged_in = true;
    std::promise<void> busy;
    // This posted task blocks the main thread until `busy` is set, so both commits happen before
    // any posted disconnect runs; still only one disconnect follows.
    ASSERT_TRUE(n.t.shell.post_to_main([done = busy.get_future().share()] { done.wait(); }));
    n.show(n.app("/login"));
    n.show(n.app("/login"));
    busy.set_value();
    EXPECT_EQ(n.disconnects(), 1u);
    // No sign-in follows: the flag was still set when both pages were shown.
    EXPECT_EQ(n.sign_ins(), 0u);
  }
  {  // the second comes after the disconnect: a sign-in, which finds no key
    MainWindow n;
    window_logged_in = true;
    n.show(n.app("/login"));
    EXPECT_EQ(n.disconnects(), 1u);
    // After the disconnect the flag is cleared, so this second login page tries a sign-in, but the
    // key is gone and no token request is made.
    n.show(n.app("/login"));
    EXPECT_EQ(n.disconnects(), 1u);
    EXPECT_EQ(n.sign_ins(), 0u);
  }
}

// Each URL looks like the login page or the application but is not the committed "/login" of the
// application origin, so nothing reacts and the window stays signed in.
TEST(NavigationFilter, EverythingElseProceedsUntouched) {
  const auto base = [](MainWindow& n) { return n.service.base_url(); };
  struct Case {
    std::string name;
    std::function<std::string(MainWindow&)> url;
  } cases[] = {
      {"trailing slash", [&](MainWindow& n) { return base(n) + "/login/"; }},
      {"letter case", [&](MainWindow& n) { return base(n) + "/Login"; }},
      {"the service's sign-in page",
       [&](MainWindow& n) { return base(n) + "/desktop/login?token=t"; }},
      {"another site's /login",
       [](MainWindow&) { return std::string("https://other.test/login"); }},
      {"same host, another port",
       [](MainWindow& n) {
         // The service's port plus one gives the same host on a port the filter does not treat as
         // the application.
         return "http://127.0.0.1:" + std::to_string(n.service.port() + 1) + "/login";
       }},
      {"same host, another scheme",
       [](MainWindow& n) {
         // https on the service's own host and port differs from its http origin only in scheme.
         return "https://127.0.0.1:" + std::to_string(n.service.port()) + "/login";
       }},
      {"no host", [](MainWindow&) { return std::string("about:blank"); }},
      {"not an address", [](MainWindow&) { return std::string("::"); }},
      {"a page of the application", [&](MainWindow& n) { return base(n) + "/inbox"; }},
  };
  for (const auto& c : cases) {
    MainWindow n;
    window_logged_in = true;
    // `show` also checks both the step and the commit are let through.
    n.show(c.url(n));
    EXPECT_TRUE(window_logged_in) << c.name;
    EXPECT_EQ(n.cookie_reads(), 0u) << c.name;
    EXPECT_EQ(n.sign_ins(), 0u) << c.name;
    EXPECT_FALSE(n.disconnected()) << c.name;
    EXPECT_TRUE(n.t.shell.opened_urls().empty()) << c.name;
  }
}

}  // namespace
}  // namespace vandrel
