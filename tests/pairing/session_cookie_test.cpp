/*
 * Tests read_session_cookie, which asks the main window's cookie store for an address and answers
 * whether any cookie's name contains the session marker text, matched exactly and with its letter
 * case. Each case builds a fresh test app whose main window answers the cookie request from a
 * scripted list, so the result depends only on that list. Further tests check that the store is
 * asked on the main thread for the exact address given, and that a failing store, a missing window
 * or a stopped event loop all give false.
 */
#include "pairing/session_cookie.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace vandrel {
namespace {

using Cookies = std::vector<Cookie>;

TEST(SessionCookie, OnlyANameHoldingTheMarkerCounts) {
  struct Case {
    const char* name;
    Cookies cookies;
    bool found;
  };
  // The prefix and suffix cases show that the marker may sit anywhere in the name. The 22-byte
  // case stops one byte short of the 23-byte marker. The value-only case shows that cookie values
  // are never searched, and an empty value does not matter.
  const Case cases[] = {
      {"no cookies", {}, false},
      {"exact name, empty value", {{"next-auth.session-token", ""}}, true},
      {"prefix", {{"__Secure-next-auth.session-token", "v"}}, true},
      {"suffix", {{"next-auth.session-token.0", "v"}}, true},
      {"other letter case", {{"Next-Auth.Session-Token", "v"}}, false},
      {"first 22 bytes only", {{"next-auth.session-toke", "v"}}, false},
      {"marker in the value only", {{"sid", "next-auth.session-token"}}, false},
      {"among others", {{"a", "1"}, {"next-auth.session-token", "x"}, {"b", "2"}}, true},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps one case's window and script out of the next.
    test::TestApp t;
    t.shell.add_window("main").set_cookie_script(
        [&](const std::string&) -> Result<Cookies> { return c.cookies; });
    EXPECT_EQ(read_session_cookie(t, "https://app.example/"), c.found) << c.name;
  }
}

TEST(SessionCookie, StoreIsAskedOnTheMainThreadForTheGivenAddress) {
  test::TestApp t;
  std::atomic<bool> on_main{false};
  t.shell.add_window("main").set_cookie_script([&](const std::string&) -> Result<Cookies> {
    on_main = t.shell.on_main_thread();
    // Two cookies with the same marked name still give true: a duplicate does not cancel the
    // match.
    return Cookies{{"next-auth.session-token", "1"}, {"next-auth.session-token", "2"}};
  });
  EXPECT_TRUE(read_session_cookie(t, "https://app.example/base"));
  EXPECT_TRUE(on_main);
  // A single recorded call shows the store is asked once, for the address with its path unchanged.
  EXPECT_EQ(t.shell.calls(), std::vector<std::string>{"main:cookies:https://app.example/base"});
}

TEST(SessionCookie, EveryFailureIsNo) {
  {  // the cookie store fails
    test::TestApp t;
    t.shell.add_window("main").set_cookie_script(
        [](const std::string&) -> Result<Cookies> { return make_error("store failed"); });
    EXPECT_FALSE(read_session_cookie(t, "https://app.example/"));
  }
  {  // the window is gone: the request is dropped unanswered
    test::TestApp t;
    // No window was added, so nothing ever answers the request, and the result is still a plain
    // false.
    EXPECT_FALSE(read_session_cookie(t, "https://app.example/"));
  }
  {  // the event loop has ended
    test::TestApp t;
    t.shell.add_window("main").set_cookie_script([](const std::string&) -> Result<Cookies> {
      return Cookies{{"next-auth.session-token", "v"}};
    });
    // The script would return a matching cookie, so the false result comes only from the stopped
    // loop.
    t.shell.stop();
    EXPECT_FALSE(read_session_cookie(t, "https://app.example/"));
  }
}

}  // namespace
}  // namespace vandrel
