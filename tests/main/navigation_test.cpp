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
struct MainWindow {
  MainWindow() {
    window_login_running = false;
    window_logged_in = false;
    EXPECT_TRUE(save_config(t, AppConfig{.api_base = service.base_url()}).ok());
    EXPECT_TRUE(store_api_key(t, "vk_nav").ok());
    t.shell.add_window("main");
  }
  ~MainWindow() { t.app().runtime().join_all(); }

  std::string app(const std::string& path) const { return service.base_url() + path; }
  // A navigation to `url` that the application's page started, or one from `sources`.
  bool go(const std::string& url) { return go(url, {app("/inbox")}); }
  bool go(const std::string& url, std::vector<std::string> sources) {
    const auto origin = url_parts(app("/"));
    return on_navigation(t, *origin, Navigation{.url = url, .sources = std::move(sources)});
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
    MainWindow n;
    window_logged_in = true;
    EXPECT_FALSE(n.go(url)) << url;
    EXPECT_EQ(n.t.shell.opened_urls(), (std::vector<std::string>{url}));
    EXPECT_EQ(n.sign_ins(), 1u) << url;
    EXPECT_TRUE(window_logged_in) << "the flag is left alone: " << url;
    EXPECT_FALSE(n.disconnected());
  }
}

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
  n.t.shell.fail_open_url("no browser");
  EXPECT_FALSE(n.go("https://accounts.google.com/"));
  EXPECT_EQ(n.sign_ins(), 1u);
}

TEST(NavigationFilter, LoginOfTheWebApplicationSignsOutOrSignsIn) {
  MainWindow n;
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
  MainWindow n;
  EXPECT_TRUE(n.go(n.service.base_url() + "/login"));
  EXPECT_EQ(n.sign_ins(), 1u);
  EXPECT_FALSE(n.disconnected());
}

TEST(NavigationFilter, LoginCountsOnlyWhenTheApplicationSentTheWindowThere) {
  const std::string other = "https://other.test";
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(MainWindow&)> sources;
    bool counts;
  } cases[] = {
      {"a redirect of the application's page (the session ended)",
       [](MainWindow& n) {
         return std::vector{n.app("/inbox"), n.app("/documents")};
       },
       true},
      {"the program's own load, redirected",
       [](MainWindow& n) {
         return std::vector{n.app("/desktop/login?token=t"), n.app("/")};
       },
       true},
      {"a page of another site", [&](MainWindow&) { return std::vector{other + "/page"}; }, false},
      {"a redirect of another site's server",
       [&](MainWindow&) {
         return std::vector{other + "/page", other + "/bounce"};
       },
       false},
      {"a chain that began on another site",
       [&](MainWindow& n) {
         return std::vector{other + "/page", n.app("/x")};
       },
       false},
      {"a chain through another site",
       [&](MainWindow& n) {
         return std::vector{n.app("/inbox"), other + "/bounce"};
       },
       false},
      {"the same host on another port",
       [](MainWindow& n) {
         return std::vector{"http://127.0.0.1:" + std::to_string(n.service.port() + 1) + "/"};
       },
       false},
      {"a blank page", [](MainWindow&) { return std::vector<std::string>{"about:blank"}; }, false},
      {"no source", [](MainWindow&) { return std::vector<std::string>{}; }, false},
  };
  for (const auto& c : cases) {
    for (const bool signed_in : {true, false}) {
      SCOPED_TRACE(c.name + (signed_in ? ", signed in" : ", not signed in"));
      MainWindow n;
      window_logged_in = signed_in;
      EXPECT_TRUE(n.go(n.app("/login"), c.sources(n)));
      const bool signs_out = c.counts && signed_in;
      const bool signs_in = c.counts && !signed_in;
      EXPECT_EQ(window_logged_in, signed_in && !signs_out);
      EXPECT_EQ(n.disconnected(), signs_out);
      EXPECT_EQ(n.sign_ins(), signs_in ? 1u : 0u);
    }
  }
}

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
         return "http://127.0.0.1:" + std::to_string(n.service.port() + 1) + "/login";
       }},
      {"same host, another scheme",
       [](MainWindow& n) {
         return "https://127.0.0.1:" + std::to_string(n.service.port()) + "/login";
       }},
      {"no host", [](MainWindow&) { return std::string("about:blank"); }},
      {"not an address", [](MainWindow&) { return std::string("::"); }},
      {"a page of the application", [&](MainWindow& n) { return base(n) + "/inbox"; }},
  };
  for (const auto& c : cases) {
    MainWindow n;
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
