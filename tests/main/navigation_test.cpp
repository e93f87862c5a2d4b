#include "main/navigation.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "pairing/loopback_client.h"
#include "pairing/window_login.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

constexpr const char* kTokenPath = "/api/v1/desktop/login-token";

// The main window on the fake service's web application, a stored key, and the sign-in flags
// cleared. A started sign-in shows as a login-token request; a posted disconnect as the main
// window hidden and onboarding built.
struct Navigation {
  Navigation() {
    window_login_running = false;
    window_logged_in = false;
    EXPECT_TRUE(save_config(t, AppConfig{.api_base = service.base_url()}).ok());
    EXPECT_TRUE(store_api_key(t, "vk_nav").ok());
    t.shell.add_window("main");
  }
  ~Navigation() { t.app().runtime().join_all(); }

  bool go(const std::string& url) {
    const auto origin = url_parts(service.base_url() + "/");
    return on_navigation(t, *origin, url);
  }
  // Sign-ins started, once the tasks have ended.
  size_t sign_ins() {
    t.app().runtime().join_all();
    return service.requests_to(kTokenPath).size();
  }
  bool disconnected() {
    t.shell.drain();
    return t.shell.window("onboarding") != nullptr;
  }

  test::FakeService service;
  test::TestApp t;
};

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

TEST(NavigationFilter, IdentityProvidersOpenInTheBrowserAndStartASignIn) {
  for (const std::string url :
       {"https://accounts.google.com/o/oauth2/auth?client_id=1", "https://appleid.apple.com/auth",
        "https://login.microsoftonline.com/common/oauth2", "https://accounts.google.com/login"}) {
    Navigation n;
    window_logged_in = true;
    EXPECT_FALSE(n.go(url)) << url;
    EXPECT_EQ(n.t.shell.opened_urls(), (std::vector<std::string>{url}));
    EXPECT_EQ(n.sign_ins(), 1u) << url;
    EXPECT_TRUE(window_logged_in) << "the flag is left alone: " << url;
    EXPECT_FALSE(n.disconnected());
  }
}

TEST(NavigationFilter, ABrowserThatCannotOpenStillRefusesAndSignsIn) {
  Navigation n;
  n.t.shell.fail_open_url("no browser");
  EXPECT_FALSE(n.go("https://accounts.google.com/"));
  EXPECT_EQ(n.sign_ins(), 1u);
}

TEST(NavigationFilter, LoginOfTheWebApplicationSignsOutOrSignsIn) {
  Navigation n;
  window_logged_in = true;
  EXPECT_TRUE(n.go(n.service.base_url() + "/login?next=/inbox#top"));
  EXPECT_FALSE(window_logged_in);
  // The disconnect handler runs later, on the main thread.
  EXPECT_TRUE(n.disconnected());
  EXPECT_EQ(n.sign_ins(), 0u);
  EXPECT_EQ(read_api_key(n.t), std::nullopt);

  // A second "/login" in a row sees the flag clear and starts a sign-in, which finds no key.
  EXPECT_TRUE(n.go(n.service.base_url() + "/login"));
  EXPECT_EQ(n.sign_ins(), 0u);
}

TEST(NavigationFilter, LoginWhileNotSignedInStartsASignIn) {
  Navigation n;
  EXPECT_TRUE(n.go(n.service.base_url() + "/login"));
  EXPECT_EQ(n.sign_ins(), 1u);
  EXPECT_FALSE(n.disconnected());
}

TEST(NavigationFilter, EverythingElseProceedsUntouched) {
  const auto base = [](Navigation& n) { return n.service.base_url(); };
  struct Case {
    std::string name;
    std::function<std::string(Navigation&)> url;
  } cases[] = {
      {"trailing slash", [&](Navigation& n) { return base(n) + "/login/"; }},
      {"letter case", [&](Navigation& n) { return base(n) + "/Login"; }},
      {"the service's sign-in page",
       [&](Navigation& n) { return base(n) + "/desktop/login?token=t"; }},
      {"another site's /login",
       [](Navigation&) { return std::string("https://other.test/login"); }},
      {"same host, another port",
       [](Navigation& n) {
         return "http://127.0.0.1:" + std::to_string(n.service.port() + 1) + "/login";
       }},
      {"same host, another scheme",
       [](Navigation& n) {
         return "https://127.0.0.1:" + std::to_string(n.service.port()) + "/login";
       }},
      {"no host", [](Navigation&) { return std::string("about:blank"); }},
      {"not an address", [](Navigation&) { return std::string("::"); }},
      {"a page of the application", [&](Navigation& n) { return base(n) + "/inbox"; }},
  };
  for (const auto& c : cases) {
    Navigation n;
    window_logged_in = true;
    EXPECT_TRUE(n.go(c.url(n))) << c.name;
    EXPECT_TRUE(window_logged_in) << c.name;
    EXPECT_EQ(n.sign_ins(), 0u) << c.name;
    EXPECT_FALSE(n.disconnected()) << c.name;
    EXPECT_TRUE(n.t.shell.opened_urls().empty()) << c.name;
  }
}

}  // namespace
}  // namespace vandrel
