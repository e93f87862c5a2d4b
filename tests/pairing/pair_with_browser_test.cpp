/*
 * Tests pair_with_browser end to end. The run opens a loopback listener and asks the shell to open
 * the service's pairing page, which carries the listener's port and the URL-encoded device name.
 * It then blocks until a browser request hands it a code or the deadline passes. The run is
 * started on another thread, the port is read back from the recorded shell calls, and
 * LoopbackClient plays the browser. Each test also checks that the listener is gone when the run
 * returns.
 */
#include "pairing/pair_with_browser.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "loopback_client.h"
#include "pairing/pairing_server.h"
#include "pairing_fixture.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::LoopbackClient;

constexpr const char* kPairPath = "/api/v1/desktop/pair";

// The port of the pairing page the program asked the browser to open.
uint16_t page_port(const std::string& page) {
  // Takes the digits between "port=" and the next '&', e.g. "...?port=41234&device=x" gives 41234.
  const size_t at = page.find("port=") + 5;
  return static_cast<uint16_t>(std::stoi(page.substr(at, page.find('&', at) - at)));
}

// The port of the page once the run has asked for it to be opened (opened or not).
uint16_t wait_for_page_port(test::TestApp& t) {
  // Scans the recorded "open_url:" calls rather than opened_urls, because the call is recorded
  // even when opening failed; gives 0 if none appeared in time.
  std::string page;
  EXPECT_TRUE(eventually([&] {
    for (const auto& call : t.shell.calls()) {
      if (call.starts_with("open_url:")) page = call.substr(9);
    }
    return !page.empty();
  }));
  return page.empty() ? 0 : page_port(page);
}

// Connecting throws when nothing listens on the port, so a throw means the listener is closed.
bool refuses_connections(uint16_t port) {
  try {
    LoopbackClient client(port);
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

TEST(PairWithBrowser, BrowserHandsOverTheCodeWhichIsExchangedForAStoredKey) {
  test::FakeService service;
  test::TestApp t;
  t.shell.add_window("main");
  test::use_service(t, service.base_url() + "//");
  service.enqueue(kPairPath, test::FakeAnswer::json(200, {{"apiKey", "vk_live_1"},
                                                          {"keyName", "Dana's laptop"},
                                                          {"keyPrefix", "vk_live"},
                                                          {"loginToken", "lt-1"}}));
  // pair_with_browser blocks until the browser answers, so it runs on its own thread while this
  // one acts as the browser.
  auto run = std::async(std::launch::async,
                        [&] { return pair_with_browser(t, [] { return "Dana PC \xD7\x9E"; }); });

  ASSERT_TRUE(eventually([&] { return !t.shell.opened_urls().empty(); }));
  const std::string page = t.shell.opened_urls()[0];
  const uint16_t port = page_port(page);
  // The page address drops the trailing slashes of the base and percent-encodes the device name,
  // with the space as %20.
  EXPECT_EQ(page, service.base_url() + "/desktop/pair?port=" + std::to_string(port) +
                      "&device=Dana%20PC%20%D7%9E");
  {  // the browser's icon request comes first
    LoopbackClient browser(port);
    browser.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // A request for any other path gets the not-found answer and does not end the run, so the next
    // connection still pairs.
    EXPECT_EQ(browser.read_all(), kNotFoundAnswer);
  }
  {
    LoopbackClient browser(port);
    browser.send("GET /pair?code=pc-77 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(browser.read_all(), confirmation_answer());
  }
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto result = run.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "Dana's laptop");

  const auto exchanges = service.requests_to(kPairPath);
  ASSERT_EQ(exchanges.size(), 1u);
  // The code from the browser's query becomes the exchange body's code.
  EXPECT_EQ(exchanges[0].body, "{\"code\":\"pc-77\",\"deviceName\":\"Dana PC \xD7\x9E\"}");
  EXPECT_EQ(read_api_key(t), "vk_live_1");
  const auto paired = test::log_entries(t, "paired");
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0]["path"], "Dana PC \xD7\x9E");
  t.shell.drain();
  // The answer's login token makes focusing the main window the last shell call.
  EXPECT_EQ(t.shell.calls().back(), "main:focus");
  // The listener is gone with the run.
  EXPECT_TRUE(refuses_connections(port));
}

TEST(PairWithBrowser, WithoutTheBrowserTheRunEndsFiveMinutesAfterThePageWasOpened) {
  test::FakeService service;
  // With a manual clock, time moves only through advance, so the deadline is reached exactly when
  // the test says.
  test::TestApp t(test::FakeClock::Mode::kManual);
  test::use_service(t, service.base_url());
  auto run = std::async(std::launch::async, [&] { return pair_with_browser(t); });
  const uint16_t port = wait_for_page_port(t);
  ASSERT_NE(port, 0);

  // One second short of the deadline the run must still be waiting; the 200 ms is real time for it
  // to react.
  t.clock.advance(kPairingDeadline - 1s);
  EXPECT_NE(run.wait_for(200ms), std::future_status::ready);
  t.clock.advance(1s);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto result = run.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות");
  EXPECT_TRUE(refuses_connections(port));
  // Timing out sends no exchange and stores no key.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(read_api_key(t), std::nullopt);
}

TEST(PairWithBrowser, BrowserThatCannotBeOpenedEndsTheRunAndClosesTheListener) {
  test::TestApp t;
  test::use_service(t, test::unreachable_base());
  t.shell.fail_open_url("no handler for http");
  // Opening fails at once, so the run returns without a second thread.
  auto result = pair_with_browser(t, [] { return "pc"; });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "failed to open browser: no handler for http");
  EXPECT_TRUE(refuses_connections(wait_for_page_port(t)));
}

}  // namespace
}  // namespace vandrel
