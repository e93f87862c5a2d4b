#include "guard/content_guard.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <random>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Kind = GuardedRequest::Kind;

ContentGuard guard_for(const std::string& window_url) {
  auto guard = ContentGuard::for_main_window(window_url);
  EXPECT_TRUE(guard.has_value()) << window_url;
  return *guard;
}

// The request rules as the engine applies them to a sub-resource request: blocked by a shut-out
// pattern that no exception undoes, or by a program-only pattern.
bool rules_block(const RequestRules& rules, const std::string& url) {
  const auto matches = [&](const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns) {
      // POSIX extended expressions take the dialect's patterns as they stand.
      regex_t compiled;
      EXPECT_EQ(regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB), 0)
          << pattern;
      const bool found = regexec(&compiled, url.c_str(), 0, nullptr, 0) == 0;
      regfree(&compiled);
      if (found) return true;
    }
    return false;
  };
  return (matches(rules.shut_out) && !matches(rules.shut_out_exceptions)) ||
         matches(rules.program_only);
}

GuardVerdict navigation(const ContentGuard& guard, const std::string& url) {
  return guard.decide({.kind = Kind::kNavigation, .url = url});
}

constexpr auto kRefuse = GuardVerdict::kRefuse;
constexpr auto kAdmit = GuardVerdict::kAdmit;

// Addresses as WebKit writes them: scheme and host in lower case, no default port, escapes kept.
struct Case {
  const char* url;
  GuardVerdict navigation;  // a page's navigation there, of any frame
  bool blocked;             // a sub-resource request there, by the engine's rules
};

void check(const ContentGuard& guard, const std::vector<Case>& cases) {
  const RequestRules rules = guard.request_rules();
  for (const auto& c : cases) {
    EXPECT_EQ(navigation(guard, c.url), c.navigation) << c.url;
    EXPECT_EQ(rules_block(rules, c.url), c.blocked) << c.url;
  }
}

TEST(ContentGuard, ShutsOutEveryListenerOfThisComputerInTheEnginesSpellings) {
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/pair?code=x", kRefuse, true},
      {"http://127.0.0.1/pair?code=x", kRefuse, true},  // the default port, as never written
      {"http://127.0.0.1./", kRefuse, true},
      {"http://user:pw@127.0.0.1:9/", kRefuse, true},
      {"http://0.0.0.0:9/", kRefuse, true},
      {"http://[::1]:9/", kRefuse, true},
      {"http://[::]:9/", kRefuse, true},
      {"http://[::ffff:7f00:1]:9/", kRefuse, true},
      {"ws://127.0.0.1:9/", kRefuse, true},
      {"wss://localhost/", kRefuse, true},
      {"http://localhost:9/", kRefuse, true},
      {"http://localhost../", kRefuse, true},
      {"http://a.b.localhost:9/x", kRefuse, true},
      {"http://a~b.localhost:9/", kRefuse, true},
      // Labels that the address reader does not take are refused all the same.
      {"http://a!b.localhost:9/", kRefuse, true},
      {"http://a$b.localhost:9/", kRefuse, true},
      {"http://a+b.localhost:9/", kRefuse, true},
      {"http://a%21b.localhost:9/", kRefuse, true},
      {"http://!.localhost:9/", kRefuse, true},
      {"http://127.0.0.1:9/%zz", kRefuse, true},
      {"blob:http://127.0.0.1:9/0c4f", kRefuse, false},  // its origin is the listener's
      // Not this computer's listeners.
      {"http://127.0.0.2:9/", kAdmit, false},
      {"http://notlocalhost/", kAdmit, false},
      {"http://localhost.example/", kAdmit, false},
      {"http://localhostx/", kAdmit, false},
      {"https://example.com/localhost/", kAdmit, false},
      {"https://example.com/?u=http://127.0.0.1:9/", kAdmit, false},
      {"about:blank", kAdmit, false},
      {"data:text/html,x", kAdmit, false},
      {"blob:https://app.vandrel.io/0c4f", kAdmit, false},
      // What cannot be read is refused.
      {"http://a!b.example/", kRefuse, false},
      {"blob:blob:https://app.vandrel.io/0c4f", kRefuse, false},
      {"no address", kRefuse, false},
      {"", kRefuse, false},
  };
  check(guard_for("https://app.vandrel.io/"), cases);
}

TEST(ContentGuard, KeepsTheSignInPageForTheProgramInEverySpellingAServerMayRead) {
  const std::vector<Case> cases = {
      {"https://app.vandrel.io/desktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login", kRefuse, true},
      {"https://app.vandrel.io/Desktop//LOGIN/?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/%6Cogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/%256Cogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop%2Flogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/%5Cdesktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login;x?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login;?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%3Bx?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%00?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%20?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login.?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login/more", kRefuse, true},
      {"https://u:p@app.vandrel.io/desktop/login?token=t", kRefuse, true},
      // Escapes that do not decode stay as written, and the address is still read.
      {"https://app.vandrel.io/desktop/login?token=t#%zz", kRefuse, true},
      {"https://app.vandrel.io/desktop/login?token=t&x=%zz", kRefuse, true},
      {"https://app.vandrel.io/desktop/login?token=t%", kRefuse, true},
      // The rest of the application, and the sign-in page of other origins.
      {"https://app.vandrel.io/", kAdmit, false},
      {"https://app.vandrel.io/%zz", kAdmit, false},
      {"https://app.vandrel.io/login", kAdmit, false},
      {"https://app.vandrel.io/desktop/logout", kAdmit, false},
      {"https://app.vandrel.io/desktop/pair?port=1", kAdmit, false},
      {"https://app.vandrel.io/documents/%D7%97%D7%A9%D7%91%D7%95%D7%A0%D7%99%D7%AA.pdf", kAdmit,
       false},
      {"https://app.vandrel.io/%D7%90/desktop/login", kAdmit, false},
      {"https://app.vandrel.io/x/desktop/login", kAdmit, false},
      {"https://app.vandrel.io:8443/desktop/login?token=t", kAdmit, false},
      {"http://app.vandrel.io/desktop/login?token=t", kAdmit, false},
      {"https://other.example/desktop/login?token=t", kAdmit, false},
  };
  check(guard_for("https://app.vandrel.io/"), cases);
}

TEST(ContentGuard, ReadsTheOwnOriginAsTheEngineWritesIt) {
  // A service on this computer's port 80: its own pages stay reachable, its sign-in page does not.
  check(guard_for("http://127.0.0.1/"),
        {
            {"http://127.0.0.1/", kAdmit, false},
            {"http://127.0.0.1/app.js", kAdmit, false},
            {"http://127.0.0.1/desktop/login?token=t", kRefuse, true},
            {"http://127.0.0.1:4321/", kRefuse, true},
            {"http://localhost/", kRefuse, true},
            {"https://127.0.0.1/", kRefuse, true},
        });
  // A written default port is the same origin as none.
  check(guard_for("https://app.vandrel.io:443"),
        {
            {"https://app.vandrel.io/desktop/login?token=t", kRefuse, true},
            {"https://app.vandrel.io/", kAdmit, false},
        });
  // A service address with a path: the sign-in page is the one the program forms from it.
  check(guard_for("https://h.example/app"),
        {
            {"https://h.example/app/desktop/login?token=t", kRefuse, true},
            {"https://h.example/app//Desktop/%6cogin?token=t", kRefuse, true},
            {"https://h.example/app/", kAdmit, false},
            {"https://h.example/desktop/login?token=t", kAdmit, false},
        });
  check(guard_for("http://127.0.0.1:8080/"), {
                                                 {"http://127.0.0.1:8080/x", kAdmit, false},
                                                 {"http://127.0.0.1:8081/", kRefuse, true},
                                                 {"http://127.0.0.1/", kRefuse, true},
                                             });
  EXPECT_FALSE(ContentGuard::for_main_window("about:blank").has_value());
  EXPECT_FALSE(ContentGuard::for_main_window("not an address").has_value());
}

TEST(ContentGuard, AdmitsTheSignInPageOnlyAsTheProgramsOwnLoadAndItsRedirects) {
  const ContentGuard guard = guard_for("https://app.vandrel.io/");
  const std::string login = "https://app.vandrel.io/desktop/login?token=ours";
  const auto with_load = [&](const std::string& url, const std::string& program_load) {
    return guard.decide({.kind = Kind::kNavigation, .url = url, .program_load = program_load});
  };
  EXPECT_EQ(with_load(login, login), GuardVerdict::kAdmitProgramLoad);
  EXPECT_EQ(with_load(login, "HTTPS://App.Vandrel.io:443/desktop/login?token=ours"),
            GuardVerdict::kAdmitProgramLoad);
  EXPECT_EQ(with_load(login, "https://app.vandrel.io/desktop/login?token=OURS"), kRefuse);
  EXPECT_EQ(with_load(login, login + "&x"), kRefuse);
  EXPECT_EQ(with_load("https://app.vandrel.io/desktop/login;x?token=ours", login), kRefuse);
  // Another page while the program's load waits is judged as any.
  EXPECT_EQ(with_load("https://app.vandrel.io/", login), kAdmit);
  EXPECT_EQ(with_load("http://127.0.0.1:9/", "http://127.0.0.1:9/"), kRefuse);

  // A service that drops the token by a redirect to its own path keeps the sign-in going.
  const auto redirect = [&](const std::string& url, bool follows) {
    return guard.decide({.kind = Kind::kRedirect, .url = url, .follows_program_load = follows});
  };
  EXPECT_EQ(redirect("https://app.vandrel.io/desktop/login", true), kAdmit);
  EXPECT_EQ(redirect("https://app.vandrel.io/desktop/login?token=theirs", false), kRefuse);
  EXPECT_EQ(redirect("http://127.0.0.1:9/", true), kRefuse);
  EXPECT_EQ(redirect("https://app.vandrel.io/", false), kAdmit);

  // A new window goes to the browser only when admitted.
  const auto new_window = [&](const std::string& url) {
    return guard.decide({.kind = Kind::kNewWindow, .url = url, .program_load = url});
  };
  EXPECT_EQ(new_window("https://other.example/"), kAdmit);
  EXPECT_EQ(new_window("http://127.0.0.1:4321/pair?code=theirs"), kRefuse);
  EXPECT_EQ(new_window("http://a!b.localhost:4321/pair?code=theirs"), kRefuse);
  EXPECT_EQ(new_window(login), kRefuse);
}

// Every spelling of the sign-in page's path, in a large sample: whatever a server reads as it is
// program-only, and the engine's rules block it too.
TEST(ContentGuard, TheRulesBlockEverySpellingThatTheDecisionCallTheSignInPage) {
  for (const std::string base : {"https://app.vandrel.io", "https://h.example/app"}) {
    const ContentGuard guard = guard_for(base);
    const RequestRules rules = guard.request_rules();
    const std::string path = base.ends_with("/app") ? "/app/desktop/login" : "/desktop/login";
    const std::string origin = base.substr(0, base.find('/', 8));
    std::mt19937 random(7);
    const auto hex = [](unsigned char c, bool upper) {
      const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
      return std::string{'%', digits[c >> 4], digits[c & 15]};
    };
    const std::vector<std::string> tails = {"",  "?token=t", ";x", "%3Bx", "%00",
                                            ".", "/",        "x",  "%20",  "#%zz"};
    for (int sample = 0; sample < 2000; ++sample) {
      std::string spelled;
      for (const char c : path) {
        switch (random() % 6) {
          case 0:
            spelled += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
          case 1:
            spelled += hex(static_cast<unsigned char>(c), random() % 2 == 0);
            break;
          case 2:
            spelled += "%25" + hex(static_cast<unsigned char>(c), false).substr(1);
            break;
          case 3:
            spelled += c == '/' ? (random() % 2 ? "//" : "%5C") : std::string(1, c);
            break;
          default:
            spelled += c;
        }
      }
      // The engine writes a path that begins with "/".
      if (!spelled.starts_with('/')) spelled = "/" + spelled;
      const std::string url = origin + spelled + tails[random() % tails.size()];
      ASSERT_TRUE(guard.program_only(url)) << url;
      ASSERT_TRUE(rules_block(rules, url)) << url;
      ASSERT_EQ(navigation(guard, url), kRefuse) << url;
    }
    // The engine's dialect has no alternation and no counted repeats.
    for (const auto* list : {&rules.shut_out, &rules.shut_out_exceptions, &rules.program_only})
      for (const auto& pattern : *list) {
        EXPECT_EQ(pattern.find('|'), std::string::npos) << pattern;
        EXPECT_EQ(pattern.find('{'), std::string::npos) << pattern;
      }
  }
}

TEST(ContentGuard, LooseReadingOfAPath) {
  EXPECT_EQ(loose_path("/Desktop//%6Cogin/"), "/desktop/login/");
  EXPECT_EQ(loose_path("/desktop/%25256Cogin"), "/desktop/login");
  EXPECT_EQ(loose_path("/a%5Cb%2F%2Fc"), "/a/b/c");
  EXPECT_EQ(loose_path("/%zz%"), "/%zz%");
  EXPECT_EQ(loose_path(std::string("/a%00b", 6)), std::string("/a\0b", 4));
}

}  // namespace
}  // namespace vandrel
