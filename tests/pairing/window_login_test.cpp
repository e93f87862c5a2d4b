/*
 * Tests window_login, which fetches a one-time login token with the stored key, waits 2 s and
 * checks the main window's session cookie, then up to five times navigates the window to the login
 * page with that token and checks again 3.5 s later. SignIn sets up the fake service, the stored
 * key and a main window whose cookie script starts returning a session cookie from a chosen check
 * on, recording each check's address and clock time. Most tests use an auto-advancing fake clock,
 * so waits are recorded but take no time. BackgroundRun runs window_login on a manual clock in a
 * thread of its own so that a test can step it between checks. The global flags
 * window_login_running and window_logged_in outlive each run, so every fixture resets them.
 */
#include "pairing/window_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "loopback_client.h"
#include "net/http_client.h"
#include "pairing_fixture.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;
using Cookies = std::vector<Cookie>;

constexpr const char* kTokenPath = "/api/v1/desktop/login-token";
constexpr const char* kKey = "vk_window_key";
// No run checks more than six times, so a threshold of 1000 means the session cookie never
// appears.
constexpr int kNever = 1000;

// A stored key, settings pointing at the fake service (with a trailing "/" and an upload header
// that the sign-in must not use), and a main window whose session cookie appears from a chosen
// check on. Each check records the address asked for and the clock's time.
struct SignIn {
  explicit SignIn(test::FakeClock::Mode mode = test::FakeClock::Mode::kAutoAdvance) : t(mode) {
    window_login_running = false;
    window_logged_in = false;
    EXPECT_TRUE(store_api_key(t, kKey).ok());
    test::use_service(t, service.base_url() + "/", "x-api-key");
    service.set_default(kTokenPath, FakeAnswer::json(200, {{"loginToken", "login-1"}}));
    main = &t.shell.add_window("main");
    main->set_cookie_script([this](const std::string& url) -> Result<Cookies> {
      std::lock_guard lock(mutex);
      check_urls.push_back(url);
      check_times.push_back(t.clock.elapsed());
      // Checks count from 1, so with cookie_from_check at 1 the very first check finds the
      // session.
      if (static_cast<int>(check_times.size()) >= cookie_from_check) {
        return Cookies{{"__Secure-next-auth.session-token", "s"}};
      }
      // Before the threshold the marker sits only in a cookie value, which must not count as a
      // session.
      return Cookies{{"csrf", "next-auth.session-token"}};
    });
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> found;
    for (const auto& call : t.shell.calls()) {
      // 14 is the length of "main:navigate:", so only the navigated address is kept.
      if (call.starts_with("main:navigate:")) found.push_back(call.substr(14));
    }
    return found;
  }
  std::string base() const { return service.base_url(); }
  std::string login_url() const { return base() + "/desktop/login?token=login-1"; }
  size_t checks() {
    std::lock_guard lock(mutex);
    return check_times.size();
  }

  test::FakeService service;
  test::TestApp t;
  std::mutex mutex;
  std::vector<std::string> check_urls;
  std::vector<Clock::Duration> check_times;
  test::FakeWindow* main = nullptr;
  // Atomic because a test may change it while a BackgroundRun thread's cookie script is reading
  // it.
  std::atomic<int> cookie_from_check = kNever;
};

// A run on the manual clock in a thread of its own. However a test ends, the clock is moved on
// until the run is over, so that a failed test does not leave it waiting.
class BackgroundRun {
 public:
  // The lambda holds s by reference, so s must outlive the run; the destructor waits for the run
  // to end before s_ can go away.
  explicit BackgroundRun(SignIn& s)
      : s_(s), run_(std::async(std::launch::async, [&s] { window_login(s.t); })) {}
  // Each pass that finds the run unfinished moves the clock on by an hour, which releases any wait
  // the run is in, however long. The future therefore becomes ready even when a test's assertion
  // left early.
  ~BackgroundRun() {
    while (run_.wait_for(1ms) != std::future_status::ready) s_.t.clock.advance(1h);
  }
  // Waits until the run sleeps after `checks` cookie checks, then moves the clock by `step`.
  void advance_after(size_t checks, Clock::Duration step) {
    // blocked() == 1 means the run thread sleeps on the clock, so the clock is moved only after
    // the check in question has been recorded and never while one is still running.
    ASSERT_TRUE(
        test::eventually([&] { return s_.checks() == checks && s_.t.clock.blocked() == 1; }));
    s_.t.clock.advance(step);
  }
  bool finished() { return run_.wait_for(10s) == std::future_status::ready; }

 private:
  SignIn& s_;
  std::future<void> run_;
};

// For 3 navigations this gives {2 s, 3.5 s, 3.5 s, 3.5 s}: one wait before the first check, then
// one after each navigation.
std::vector<Clock::Duration> waits(size_t navigations) {
  std::vector<Clock::Duration> expected{2s};
  expected.insert(expected.end(), navigations, 3500ms);
  return expected;
}

struct CookieCase {
  int cookie_from_check;
  const char* event;
  json extra;
  size_t navigations;
};

// gtest uses this to name each parameter value in its output.
void PrintTo(const CookieCase& c, std::ostream* out) {
  *out << "cookie from check " << c.cookie_from_check;
}

class CookieScheduleTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieScheduleTest, ChecksNavigationsAndOutcomeFollowTheSchedule) {
  const CookieCase& c = GetParam();
  SignIn s;
  s.cookie_from_check = c.cookie_from_check;
  window_login(s.t);

  // Only the success event may leave window_logged_in set.
  EXPECT_EQ(window_logged_in.load(), std::string(c.event) == "window_login_ok");
  EXPECT_FALSE(window_login_running);
  const auto entries = test::log_entries(s.t);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["event"], c.event);
  EXPECT_EQ(entries[0]["path"], s.base());
  for (const auto& [name, value] : c.extra.items()) EXPECT_EQ(entries[0][name], value) << name;

  EXPECT_EQ(s.navigations(), std::vector<std::string>(c.navigations, s.login_url()));
  EXPECT_EQ(s.t.clock.sleeps(), waits(c.navigations));
  // The first check 2 s after the token, the others 3.5 s after each navigation; every one for
  // the base address, its trailing "/" in the settings making no difference.
  std::vector<Clock::Duration> times;
  // The fake clock moves only on sleeps, so for cookie_from_check 4 the checks fall at 2000, 5500,
  // 9000 and 12500 ms.
  for (size_t i = 0; i < s.check_times.size(); ++i) times.push_back(2000ms + i * 3500ms);
  EXPECT_EQ(s.check_times, times);
  EXPECT_EQ(s.check_urls, std::vector<std::string>(times.size(), s.base() + "/"));

  const auto requests = s.service.requests_to(kTokenPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  // The upload header named in the settings must not be sent. The bearer key alone authorizes the
  // token request, which has no body and no content type.
  EXPECT_EQ(requests[0].header("x-api-key"), std::nullopt);
  EXPECT_EQ(requests[0].body_size, 0u);
  EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
}

// attempt names the check that found the cookie, except the sixth check, which follows the fifth
// navigation and logs "final". A cookie that never appears gives five navigations and a failure.
INSTANTIATE_TEST_SUITE_P(
    WindowLogin, CookieScheduleTest,
    ::testing::Values(CookieCase{1, "window_login_ok", {{"attempt", 1}}, 0},
                      CookieCase{4, "window_login_ok", {{"attempt", 4}}, 3},
                      CookieCase{6, "window_login_ok", {{"attempt", "final"}}, 5},
                      CookieCase{kNever,
                                 "window_login_failed",
                                 {{"error", "no session cookie after retries"}},
                                 5}));

TEST(WindowLogin, TokenRequestFailuresAreLoggedAndTheWindowIsLeftAlone) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    json extra;
  };
  // Answers past build::kMaxAnswerBytes, whether padded by one byte or chunked to 50,000,000
  // bytes, count as having no token. A refusal keeps its 401 status even when its body runs past
  // the bound.
  const Case cases[] = {
      {"refused", FakeAnswer::json(401, {{"loginToken", "login-1"}}), {{"http_status", 401}}},
      {"token null", FakeAnswer::json(200, {{"loginToken", nullptr}}), {{"error", "no token"}}},
      {"token missing", FakeAnswer::json(200, json::object()), {{"error", "no token"}}},
      {"token a number", FakeAnswer::json(200, {{"loginToken", 5}}), {{"error", "no token"}}},
      {"body not json", FakeAnswer::text(200, "login-1"), {{"error", "no token"}}},
      {"token one byte past the answer bound",
       FakeAnswer::json(200, {{"loginToken", "login-1"}}).padded_to(build::kMaxAnswerBytes + 1),
       {{"error", "no token"}}},
      {"token chunked past the answer bound",
       FakeAnswer::json(200, {{"loginToken", "login-1"}}).chunked_with_padding(50'000'000),
       {{"error", "no token"}}},
      {"refused past the answer bound",
       FakeAnswer::json(401, json::object()).chunked_with_padding(50'000'000),
       {{"http_status", 401}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn s;
    s.service.set_default(kTokenPath, c.answer);
    window_login(s.t);
    const auto entries = test::log_entries(s.t);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["event"], "window_login_failed");
    EXPECT_EQ(entries[0]["path"], s.base());
    EXPECT_EQ(entries[0].size(), 3 + c.extra.size());  // ts, event, path and the extra members
    for (const auto& [name, value] : c.extra.items()) EXPECT_EQ(entries[0][name], value);
    // No check, shell call or sleep shows that a failed token step ends the run before the window
    // is touched.
    EXPECT_EQ(s.checks(), 0u);
    EXPECT_TRUE(s.t.shell.calls().empty());
    EXPECT_TRUE(s.t.clock.sleeps().empty());
    EXPECT_FALSE(window_logged_in);
    EXPECT_FALSE(window_login_running);
  }
}

// An answer of exactly kMaxAnswerBytes is still read; together with the one-past case this makes
// the bound inclusive. With the cookie appearing from check 2, a single navigation takes place.
TEST(WindowLogin, ATokenAnswerAtTheBoundIsRead) {
  SignIn s;
  s.cookie_from_check = 2;
  s.service.set_default(
      kTokenPath,
      FakeAnswer::json(200, {{"loginToken", "login-1"}}).padded_to(build::kMaxAnswerBytes));
  window_login(s.t);
  EXPECT_EQ(s.navigations(), std::vector<std::string>{s.login_url()});
  EXPECT_EQ(test::log_entries(s.t, "window_login_ok").size(), 1u);
  EXPECT_TRUE(window_logged_in);
}

TEST(WindowLogin, UnreachableServiceIsLoggedWithTheClientText) {
  SignIn s;
  const std::string base = test::unreachable_base();
  // Pointing the settings at an unreachable base after SignIn leaves the token request with
  // nothing that answers.
  test::use_service(s.t, base);
  window_login(s.t);
  const auto failed = test::log_entries(s.t, "window_login_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The logged error is the client's own text and carries the full token address built from the
  // base.
  EXPECT_EQ(failed[0]["error"],
            "error sending request for url (" + base + "/api/v1/desktop/login-token)");
  EXPECT_FALSE(window_login_running);
}

TEST(WindowLogin, WithoutAKeyNothingHappensAndTheNextStartCanRun) {
  SignIn s;
  // Without a key window_login returns before any request or log entry, yet it must clear the
  // running flag, or the second call below would end at once.
  ASSERT_TRUE(erase_api_key(s.t).ok());
  window_login(s.t);
  EXPECT_EQ(s.service.request_count(), 0u);
  EXPECT_TRUE(test::log_entries(s.t).empty());
  EXPECT_FALSE(window_login_running);

  ASSERT_TRUE(store_api_key(s.t, kKey).ok());
  s.cookie_from_check = 1;
  window_login(s.t);
  EXPECT_EQ(test::log_entries(s.t, "window_login_ok").size(), 1u);
}

TEST(WindowLogin, NavigationErrorsAreRetriesWithTheShellText) {
  SignIn s;
  // Every navigation fails, so each of the five attempts logs a retry carrying the shell's text,
  // and the run still ends in failure: six entries in all.
  s.main->fail_navigation("web view gone");
  window_login(s.t);
  const auto entries = test::log_entries(s.t);
  ASSERT_EQ(entries.size(), 6u);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(entries[attempt - 1]["event"], "window_login_retry");
    EXPECT_EQ(entries[attempt - 1]["attempt"], attempt);
    EXPECT_EQ(entries[attempt - 1]["error"], "web view gone");
  }
  EXPECT_EQ(entries[5]["event"], "window_login_failed");
}

TEST(WindowLogin, SecondStartWhileOneRunsEndsAtOnce) {
  SignIn s(test::FakeClock::Mode::kManual);
  BackgroundRun first(s);
  ASSERT_TRUE(test::eventually([&] { return s.t.clock.blocked() == 1; }));  // in the 2 s wait
  // A second call made while the first sleeps returns at once: there is still a single token
  // request, and the first run's flag is still set.
  window_login(s.t);
  EXPECT_EQ(s.service.request_count(), 1u);
  EXPECT_TRUE(window_login_running);

  // From now on the first check finds the cookie, so one 2 s step ends the first run with its
  // single log entry.
  s.cookie_from_check = 1;
  first.advance_after(0, 2s);
  ASSERT_TRUE(first.finished());
  EXPECT_EQ(test::log_entries(s.t).size(), 1u);
  EXPECT_FALSE(window_login_running);
}

TEST(WindowLogin, MainWindowClosedBetweenChecks) {
  {  // before one of the five checks: the run ends without an entry
    SignIn s(test::FakeClock::Mode::kManual);
    BackgroundRun run(s);
    run.advance_after(0, 2s);
    ASSERT_TRUE(test::eventually([&] { return s.checks() == 1 && s.t.clock.blocked() == 1; }));
    // The window goes while the run sleeps after its first check and first navigation, so the next
    // check finds no window.
    s.t.shell.remove_window("main");
    run.advance_after(1, 3500ms);
    ASSERT_TRUE(run.finished());
    EXPECT_TRUE(test::log_entries(s.t).empty());
    EXPECT_FALSE(window_login_running);
  }
  {  // before the last check: no session after the retries
    SignIn s(test::FakeClock::Mode::kManual);
    BackgroundRun run(s);
    run.advance_after(0, 2s);
    for (size_t check = 1; check <= 4; ++check) run.advance_after(check, 3500ms);
    ASSERT_TRUE(test::eventually([&] { return s.checks() == 5 && s.t.clock.blocked() == 1; }));
    // The window goes before the sixth and last check, which then fails like any check without a
    // session and logs the usual failure.
    s.t.shell.remove_window("main");
    run.advance_after(5, 3500ms);
    ASSERT_TRUE(run.finished());
    const auto entries = test::log_entries(s.t);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["error"], "no session cookie after retries");
  }
}

}  // namespace
}  // namespace vandrel
