#include "pairing/pairing_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "other_user.h"
#include "pairing/pairing_request.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;

// The confirmation page as the browser must receive it.
const std::string kExpectedPage =
    "<!doctype html><html lang=\"he\" dir=\"rtl\"><meta charset=\"utf-8\"><title>Vandrel</title>"
    "<body style=\"font-family:sans-serif;display:grid;place-items:center;height:95vh\">"
    "<div style=\"text-align:center\"><h2>החיבור הצליח ✓</h2>"
    "<p>אפשר לסגור את הלשונית ולחזור לאפליקציית Vandrel.</p></div>"
    "<script>setTimeout(()=>window.close(),1500)</script></body></html>";

const std::string kExpected404 =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string expected_200() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kExpectedPage.size()) + "\r\nConnection: close\r\n\r\n" + kExpectedPage;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// One wait for the code on a fresh listener, in a thread of its own. Time stands still on the
// manual clock until a test moves it; on teardown it is moved past the deadline so that the wait
// always ends.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto port = listener->local_port();
    ASSERT_TRUE(port.ok()) << port.error();
    run_.emplace(PairingRun{.base = "http://127.0.0.1:1",
                            .listener = std::move(*listener),
                            .port = *port,
                            .device_name = "pc",
                            .deadline = t_.clock.now() + kPairingDeadline});
    result_ = std::async(std::launch::async, [this] { return wait_for_pairing_code(t_, *run_); });
  }
  void TearDown() override {
    t_.clock.advance(kPairingDeadline + 1s);
    if (result_.valid()) result_.wait();
  }

  uint16_t port() const { return run_->port; }
  bool finished_within(std::chrono::milliseconds bound) {
    return result_.wait_for(bound) == std::future_status::ready;
  }
  Result<std::string> result() {
    EXPECT_TRUE(finished_within(10s));
    return result_.get();
  }
  void close_listener() { run_.reset(); }

  test::TestApp t_{test::FakeClock::Mode::kManual};
  std::optional<PairingRun> run_;
  std::future<Result<std::string>> result_;
};

struct FirstLineCase {
  const char* name;
  std::string request;
  std::optional<std::string> code;
};

void PrintTo(const FirstLineCase& c, std::ostream* out) { *out << c.name; }

class FirstLineTest : public ServerTest, public ::testing::WithParamInterface<FirstLineCase> {};

TEST_P(FirstLineTest, RequestGetsItsAnswer) {
  const FirstLineCase& c = GetParam();
  {
    LoopbackClient browser(port());
    browser.send(c.request);
    browser.finish_sending();
    EXPECT_EQ(browser.read_all(), c.code ? expected_200() : kExpected404);
  }
  if (!c.code) {
    // Still serving: the next connection is accepted and can end the wait.
    ASSERT_FALSE(finished_within(0ms));
    LoopbackClient browser(port());
    browser.send(get("/pair?code=next"));
    EXPECT_EQ(browser.read_all(), expected_200());
  }
  auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, c.code.value_or("next"));
}

INSTANTIATE_TEST_SUITE_P(
    PairingServer, FirstLineTest,
    ::testing::Values(
        FirstLineCase{"only_code", get("/pair?code=abc123"), "abc123"},
        FirstLineCase{"percent_decoded", get("/pair?code=a%2Fb%3d%C3%A9"), "a/b=\xC3\xA9"},
        FirstLineCase{"other_parameter_first", get("/pair?state=s&code=abc"), "abc"},
        FirstLineCase{"empty_then_second", get("/pair?code=&code=second"), "second"},
        FirstLineCase{"not_utf8_ends_search", get("/pair?code=%FF&code=good"), std::nullopt},
        FirstLineCase{"plus_stays", get("/pair?code=a+b"), "a+b"},
        FirstLineCase{"lone_percent_stays", get("/pair?code=100%25%zz%4"), "100%%zz%4"},
        FirstLineCase{"name_only_ends_in_code", get("/pair?mycode=abc"), std::nullopt},
        FirstLineCase{"favicon", get("/favicon.ico"), std::nullopt},
        FirstLineCase{"no_question_mark", get("/pair"), std::nullopt},
        FirstLineCase{"capital_p", get("/Pair?code=abc"), std::nullopt},
        FirstLineCase{"lower_case_method", "get /pair?code=abc HTTP/1.1\r\n\r\n", std::nullopt},
        FirstLineCase{"post", "POST /pair?code=abc HTTP/1.1\r\n\r\n", std::nullopt},
        FirstLineCase{"empty_request", "", std::nullopt},
        FirstLineCase{"code_on_second_line", "GET / HTTP/1.1\r\nX: /pair?code=abc\r\n\r\n",
                      std::nullopt},
        FirstLineCase{"bare_lf_and_no_version", "GET /pair?code=abc\n\n", "abc"},
        // A head that ends within the read is needed to tell that it is a navigation.
        FirstLineCase{"head_without_its_end", "GET /pair?code=abc\n", std::nullopt},
        // Bytes that are not UTF-8 are read leniently, as U+FFFD.
        FirstLineCase{"invalid_byte_in_request",
                      get("/pair?code=a\xFF"
                          "b"),
                      "a\xEF\xBF\xBD"
                      "b"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The browser's request as the fetch metadata headers, the Host header and the read's cut show it.
struct HeadCase {
  const char* name;
  std::string head;  // the header lines after the request line, each ending in CRLF
  bool complete;     // the blank line that ends the head is there
  bool navigation;
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class HeadTest : public ServerTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HeadTest, OnlyABrowsersNavigationToTheServerHandsOverTheCode) {
  const HeadCase& c = GetParam();
  std::string head = c.head;
  const std::string host = "127.0.0.1:" + std::to_string(port());
  for (size_t at; (at = head.find("HOST")) != std::string::npos;) head.replace(at, 4, host);
  const std::string request =
      "GET /pair?code=theirs HTTP/1.1\r\n" + head + (c.complete ? "\r\n" : "");
  EXPECT_EQ(is_navigation_to_pairing_server(request, port()), c.navigation);
  {
    LoopbackClient browser(port());
    browser.send(request);
    browser.finish_sending();
    EXPECT_EQ(browser.read_all(), c.navigation ? expected_200() : kExpected404);
  }
  if (!c.navigation) {
    // Refused as a request without a code: the wait goes on for the browser's own.
    ASSERT_FALSE(finished_within(0ms));
    LoopbackClient browser(port());
    browser.send(get("/pair?code=ours"));
    EXPECT_EQ(browser.read_all(), expected_200());
  }
  auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, c.navigation ? "theirs" : "ours");
}

const std::string kNavigate = "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";

INSTANTIATE_TEST_SUITE_P(
    PairingServer, HeadTest,
    ::testing::Values(
        HeadCase{"navigate_document", "Host: HOST\r\n" + kNavigate, true, true},
        HeadCase{"no_cors_fetch",
                 "Host: HOST\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n", true, false},
        HeadCase{"cors_fetch", "Host: HOST\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n",
                 true, false},
        HeadCase{"frame", "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n", true, false},
        HeadCase{"image", "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: image\r\n", true, false},
        HeadCase{"websocket", "Sec-Fetch-Mode: websocket\r\nSec-Fetch-Dest: websocket\r\n", true,
                 false},
        HeadCase{"mode_only", "Sec-Fetch-Mode: navigate\r\n", true, true},
        HeadCase{"dest_only_a_frame", "Sec-Fetch-Dest: iframe\r\n", true, false},
        HeadCase{"older_browser", "Host: HOST\r\nAccept: text/html\r\n", true, true},
        HeadCase{"names_in_other_cases",
                 "host: HOST\r\nSEC-FETCH-MODE:navigate\r\nsec-fetch-dest:\tdocument \r\n", true,
                 true},
        HeadCase{"names_in_other_cases_no_cors", "sec-fetch-mode: no-cors\r\n", true, false},
        HeadCase{"value_in_other_case", "Sec-Fetch-Mode: Navigate\r\n", true, false},
        HeadCase{"a_second_mode_header", kNavigate + "Sec-Fetch-Mode: no-cors\r\n", true, false},
        HeadCase{"localhost_by_name", "Host: localhost\r\n" + kNavigate, true, true},
        // A name that another address resolves to here: a page that rebinds its name.
        HeadCase{"other_host_name", "Host: rebound.example\r\n" + kNavigate, true, false},
        HeadCase{"other_port", "Host: 127.0.0.1:1\r\n" + kNavigate, true, false},
        // The read's cut hides the rest of the head: only the headers seen can tell.
        HeadCase{"cut_after_both", "Host: HOST\r\n" + kNavigate + "Accept: te", false, true},
        HeadCase{"cut_before_dest", "Host: HOST\r\nSec-Fetch-Mode: navigate\r\nSec-Fe", false,
                 false},
        HeadCase{"cut_after_the_request_line", "", false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A head that a real browser sent, as record_browser_heads.py recorded it; its cookie header, when
// `cookie_bytes_added`, made that much longer, as more cookies for 127.0.0.1 make it.
struct BrowserHeadCase {
  const char* file;  // in browser_heads/, without ".head"
  size_t cookie_bytes_added;
  bool pairs;
};

void PrintTo(const BrowserHeadCase& c, std::ostream* out) {
  *out << c.file << "+" << c.cookie_bytes_added;
}

std::string recorded_head(const BrowserHeadCase& c, uint16_t port) {
  std::ifstream in(std::string(VANDREL_BROWSER_HEADS) + "/" + c.file + ".head", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string head = text.str();
  const auto fill = [&](const std::string& placeholder, const std::string& value) {
    for (size_t at; (at = head.find(placeholder)) != std::string::npos;)
      head.replace(at, placeholder.size(), value);
  };
  fill("{PORT}", std::to_string(port));
  fill("{SERVICE_PORT}", "8080");
  if (c.cookie_bytes_added > 0) {
    const size_t cookie = head.find("\r\nCookie: ");
    const size_t end = head.find("\r\n", cookie + 2);
    if (cookie != std::string::npos)
      head.insert(end, "; grown=" + std::string(c.cookie_bytes_added, 'g'));
  }
  return head;
}

class BrowserHeadTest : public ServerTest, public ::testing::WithParamInterface<BrowserHeadCase> {};

TEST_P(BrowserHeadTest, BrowsersNavigationPairsAndItsOtherRequestsAreRefused) {
  const BrowserHeadCase& c = GetParam();
  const std::string head = recorded_head(c, port());
  ASSERT_TRUE(head.starts_with("GET /")) << "no recorded head " << c.file;
  ASSERT_TRUE(head.ends_with("\r\n\r\n"));
  {
    // The browser keeps its connection open after the head, waiting for the answer.
    LoopbackClient browser(port());
    browser.send(head);
    ASSERT_EQ(browser.read_all(), c.pairs ? expected_200() : kExpected404) << head.size() << " B";
  }
  if (!c.pairs) {
    ASSERT_FALSE(finished_within(0ms));
    LoopbackClient browser(port());
    browser.send(get("/pair?code=ours"));
    ASSERT_EQ(browser.read_all(), expected_200());
  }
  auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, c.pairs ? "recorded-code-1" : "ours");
}

INSTANTIATE_TEST_SUITE_P(
    PairingServer, BrowserHeadTest,
    ::testing::Values(
        // The service's approval page redirects to the code (the browser opened it, so the
        // navigation's site is "none"), or a page of another site sends its tab there by script.
        BrowserHeadCase{"firefox-redirect-pair", 0, true},
        BrowserHeadCase{"chromium-redirect-pair", 0, true},
        BrowserHeadCase{"firefox-script-other-site-pair", 0, true},
        BrowserHeadCase{"chromium-script-other-site-pair", 0, true},
        BrowserHeadCase{"firefox-subresources-top", 0, true},
        BrowserHeadCase{"chromium-subresources-top", 0, true},
        // With three cookies of 1,700 bytes for 127.0.0.1: Firefox sends them before its fetch
        // headers, Chromium after them.
        BrowserHeadCase{"firefox-redirect-cookies-pair", 0, true},
        BrowserHeadCase{"chromium-redirect-cookies-pair", 0, true},
        BrowserHeadCase{"firefox-redirect-cookies-pair", 24000, true},
        // Past the bound the head is judged on what was read: Firefox's is cut before its fetch
        // headers, Chromium's after them.
        BrowserHeadCase{"firefox-redirect-cookies-pair", kRequestHeadBound, false},
        BrowserHeadCase{"chromium-redirect-cookies-pair", kRequestHeadBound, true},
        // What else the browsers send there: the tab's icon, and a page's fetches, image and
        // frame.
        BrowserHeadCase{"firefox-redirect-favicon", 0, false},
        BrowserHeadCase{"chromium-redirect-favicon", 0, false},
        BrowserHeadCase{"firefox-redirect-cookies-favicon", 0, false},
        BrowserHeadCase{"chromium-redirect-cookies-favicon", 0, false},
        BrowserHeadCase{"firefox-script-other-site-favicon", 0, false},
        BrowserHeadCase{"chromium-script-other-site-favicon", 0, false},
        BrowserHeadCase{"firefox-subresources-favicon", 0, false},
        BrowserHeadCase{"chromium-subresources-favicon", 0, false},
        BrowserHeadCase{"firefox-subresources-fetch", 0, false},
        BrowserHeadCase{"chromium-subresources-fetch", 0, false},
        BrowserHeadCase{"firefox-subresources-cors", 0, false},
        BrowserHeadCase{"chromium-subresources-cors", 0, false},
        BrowserHeadCase{"firefox-subresources-image", 0, false},
        BrowserHeadCase{"chromium-subresources-image", 0, false},
        BrowserHeadCase{"firefox-subresources-frame", 0, false},
        BrowserHeadCase{"chromium-subresources-frame", 0, false}),
    [](const auto& param_info) {
      std::string name = param_info.param.file;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      if (param_info.param.cookie_bytes_added > 0)
        name += "_grown_" + std::to_string(param_info.param.cookie_bytes_added);
      return name;
    });

TEST_F(ServerTest, HeadIsReadToItsBlankLineUpToItsBoundAndJudgedOnWhatWasRead) {
  // Past the bound, only what was read counts: a code late in a long request line is not read,
  // nor does a code early in it count when the headers behind it, which may name a fetch, are not.
  {
    LoopbackClient browser(port());
    browser.send("GET /pair?pad=" + std::string(kRequestHeadBound, 'a') +
                 "&code=late HTTP/1.1\r\n\r\n");
    EXPECT_EQ(browser.read_all(), kExpected404);
  }
  {
    LoopbackClient browser(port());
    browser.send("GET /pair?code=early&pad=" + std::string(kRequestHeadBound, 'a') +
                 " HTTP/1.1\r\nSec-Fetch-Mode: no-cors\r\n\r\n");
    EXPECT_EQ(browser.read_all(), kExpected404);
  }
  // A head that comes in pieces is answered once its blank line has come, on a connection that
  // stays open as a browser's does; the blank line may be split too.
  EXPECT_FALSE(finished_within(0ms));
  LoopbackClient browser(port());
  browser.send("GET /pair?");
  EXPECT_FALSE(browser.answered_within(100ms));
  browser.send("code=split HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kNavigate + "\r");
  EXPECT_FALSE(browser.answered_within(100ms));
  browser.send("\n");
  ASSERT_EQ(browser.read_all(), expected_200());
  EXPECT_EQ(*result(), "split");
  EXPECT_EQ(t_.clock.elapsed(), 0s);
}

TEST_F(ServerTest, ConfirmationCarriesThePageLengthInBytesAndNothingIsServedAfterIt) {
  LoopbackClient browser(port());
  browser.send(get("/pair?code=abc"));
  const std::string answer = browser.read_all();
  const size_t head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string body = answer.substr(head_end + 4);
  EXPECT_EQ(body, kExpectedPage);
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(*result(), "abc");

  // A later browser waits unanswered in the queue until the listener goes.
  LoopbackClient late(port());
  late.send(get("/pair?code=again"));
  EXPECT_FALSE(late.answered_within(200ms));
  close_listener();
  EXPECT_EQ(late.read_all(), "");
}

TEST_F(ServerTest, SilentConnectionHoldsUpNoneAndIsClosedUnansweredAtItsReadDeadline) {
  LoopbackClient silent(port());
  EXPECT_FALSE(silent.answered_within(100ms));
  // Accepted after the silent one, answered while it still waits.
  {
    LoopbackClient browser(port());
    browser.send(get("/favicon.ico"));
    EXPECT_EQ(browser.read_all(), kExpected404);
  }
  t_.clock.advance(kRequestReadDeadline - 1ms);
  EXPECT_FALSE(silent.answered_within(200ms));
  t_.clock.advance(1ms);
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_FALSE(finished_within(0ms));

  LoopbackClient slow(port());
  slow.send("GET /pair?code=slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  LoopbackClient quiet(port());
  LoopbackClient browser(port());
  browser.send(get("/pair?code=mine"));
  ASSERT_EQ(browser.read_all(), expected_200());
  auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "mine");
  EXPECT_EQ(t_.clock.elapsed(), kRequestReadDeadline);
  // The connections still open after the 200 are closed unanswered.
  EXPECT_EQ(slow.read_all(), "");
  EXPECT_EQ(quiet.read_all(), "");
}

TEST_F(ServerTest, PartOfAHeadIsJudgedAtItsReadDeadline) {
  LoopbackClient slow(port());
  slow.send("GET /pair?code=slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_FALSE(slow.answered_within(200ms));
  t_.clock.advance(kRequestReadDeadline);
  // Cut before its fetch headers: not a navigation that it can show.
  EXPECT_EQ(slow.read_all(), kExpected404);
  EXPECT_FALSE(finished_within(0ms));
  LoopbackClient trickling(port());
  trickling.send("GET /pair?code=trickled HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kNavigate + "Acc");
  EXPECT_FALSE(trickling.answered_within(200ms));
  t_.clock.advance(kRequestReadDeadline);
  ASSERT_EQ(trickling.read_all(), expected_200());
  EXPECT_EQ(*result(), "trickled");
}

TEST_F(ServerTest, AtMostTheBoundOfConnectionsIsReadAtOnceAndANewOneWaitsForRoom) {
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (size_t i = 0; i < kOpenConnectionBound; ++i)
    silent.push_back(std::make_unique<LoopbackClient>(port()));
  LoopbackClient browser(port());
  browser.send(get("/pair?code=waited"));
  // All the room is taken: the browser waits in the listener's queue, unread.
  EXPECT_FALSE(browser.answered_within(300ms));
  t_.clock.advance(kRequestReadDeadline);
  ASSERT_EQ(browser.read_all(), expected_200());
  for (auto& connection : silent) EXPECT_EQ(connection->read_all(), "");
  EXPECT_EQ(*result(), "waited");
}

TEST_F(ServerTest, RunDeadlineDuringASilentConnectionDropsItAndEndsTheRun) {
  // Silent connections one after the other keep the run waiting, never past its deadline.
  t_.clock.advance(kPairingDeadline - kRequestReadDeadline - 1s);
  {
    LoopbackClient silent(port());
    EXPECT_FALSE(silent.answered_within(200ms));
    t_.clock.advance(kRequestReadDeadline);
    EXPECT_EQ(silent.read_all(), "");
  }
  EXPECT_FALSE(finished_within(100ms));
  LoopbackClient silent(port());
  EXPECT_FALSE(silent.answered_within(200ms));
  // 1 s of the run is left, less than the connection's own read deadline.
  t_.clock.advance(1s - 1ms);
  EXPECT_FALSE(finished_within(200ms));
  t_.clock.advance(1ms);
  auto code = result();
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות");
  // The connection being served is dropped without an answer.
  EXPECT_EQ(silent.read_all(), "");
}

TEST_F(ServerTest, AnotherUsersProgramIsRefusedAtOnceAndTheWaitGoesOn) {
  if (!test::can_run_as_other_user()) GTEST_SKIP() << "only root can start a program as nobody";
  // One connection hands in a code of its own, the other would hold the server by saying nothing.
  const auto answers = test::run_as_nobody([port = port()] {
    LoopbackClient silent(port);
    LoopbackClient attacker(port);
    attacker.send(get("/pair?code=attacker"));
    return silent.read_all() + "|" + attacker.read_all();
  });
  ASSERT_TRUE(answers) << "the child could not become nobody";
  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(*answers, forbidden + "|" + forbidden);

  EXPECT_FALSE(finished_within(0ms));
  LoopbackClient browser(port());
  browser.send(get("/pair?code=mine"));
  EXPECT_EQ(browser.read_all(), expected_200());
  EXPECT_EQ(*result(), "mine");
}

TEST_F(ServerTest, CurlAsTheBrowserGetsTheConfirmation) {
  const std::string command =
      "curl -s -i --max-time 10 'http://127.0.0.1:" + std::to_string(port()) +
      "/pair?code=from%2Dcurl'";
  FILE* curl = ::popen(command.c_str(), "r");
  ASSERT_NE(curl, nullptr);
  std::string output;
  char buffer[1024];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, curl)) output.append(buffer, n);
  EXPECT_EQ(::pclose(curl), 0);
  EXPECT_EQ(output, expected_200());
  EXPECT_EQ(*result(), "from-curl");
}

// Tries a TCP connection to `address` (its port set to `port`); true when one is made.
bool can_connect(const sockaddr* address, socklen_t length, uint16_t port) {
  sockaddr_storage target{};
  std::memcpy(&target, address, length);
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
  }
  const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&entry, 1, 2000) > 0 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

TEST_F(ServerTest, ListensOnIpv4LoopbackOnly) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(run_->listener.fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(bound.sin_port), port());

  // Every other address of this machine, and the other loopback addresses, are refused.
  std::vector<std::pair<sockaddr_storage, socklen_t>> others;
  sockaddr_in second_loopback{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
  inet_pton(AF_INET, "127.0.0.2", &second_loopback.sin_addr);
  sockaddr_in6 ipv6_loopback{};
  ipv6_loopback.sin6_family = AF_INET6;
  ipv6_loopback.sin6_addr = in6addr_loopback;
  auto add = [&](const void* address, socklen_t size) {
    sockaddr_storage copy{};
    std::memcpy(&copy, address, size);
    others.emplace_back(copy, size);
  };
  add(&second_loopback, sizeof second_loopback);
  add(&ipv6_loopback, sizeof ipv6_loopback);
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (ntohl(v4->sin_addr.s_addr) != INADDR_LOOPBACK) add(v4, sizeof(sockaddr_in));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      add(i->ifa_addr, sizeof(sockaddr_in6));
    }
  }
  ::freeifaddrs(interfaces);
  for (const auto& [address, size] : others) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr)
            : &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    inet_ntop(address.ss_family, raw, text, sizeof text);
    EXPECT_FALSE(can_connect(reinterpret_cast<const sockaddr*>(&address), size, port())) << text;
  }
  EXPECT_FALSE(finished_within(0ms));
}

}  // namespace
}  // namespace vandrel
