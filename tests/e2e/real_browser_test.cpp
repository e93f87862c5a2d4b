// A first start that pairs through a real browser as the default browser: Debian's Firefox ESR,
// headless, with a fresh profile. The service's approval page hands the code over by a redirect
// to the program's loopback address, with and without cookies for 127.0.0.1 that the service's
// page set (cookies ignore ports, so they go to the pairing port too; Firefox sends them before
// its fetch metadata headers).

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFirefox = "/usr/bin/firefox-esr";

struct CookieCase {
  const char* name;
  size_t count;
  size_t bytes_each;  // name, "=" and value
};

void PrintTo(const CookieCase& c, std::ostream* out) { *out << c.name; }

// The processes of the process group `group` that have not ended (a zombie has).
size_t processes_left(pid_t group) {
  size_t left = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; the name may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t process_group = 0;
    rest >> state >> parent >> process_group;
    if (process_group == group && state != 'Z') ++left;
  }
  return left;
}

class RealBrowserScenario : public DesktopScenario,
                            public ::testing::WithParamInterface<CookieCase> {
 protected:
  void SetUp() override {
    DesktopScenario::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(fs::exists(kFirefox)) << "firefox-esr is not installed (scripts/install-deps)";
    // The real browser in place of the test session's own.
    const fs::path entry = home() / ".local/share/applications/vandrel-real-browser.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/bin/sh "
                         << VANDREL_E2E_DIR << "/real_browser.sh %u\n"
                         << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=vandrel-real-browser.desktop\n"
           "x-scheme-handler/https=vandrel-real-browser.desktop\n";
  }

  // Ends the browser's session with all its processes, and waits until they are gone.
  void TearDown() override {
    std::ifstream pid_file(home() / "real-browser.pid");
    pid_t session = 0;
    if (pid_file >> session && session > 1) {
      ::kill(-session, SIGKILL);
      EXPECT_TRUE(wait_until([&] { return processes_left(session) == 0; }, 10s))
          << "the browser's processes did not end";
    }
    if (HasFailure()) {
      std::ifstream log(home() / "real-browser.log");
      std::cerr << "browser's output:\n" << log.rdbuf() << "\n";
    }
    DesktopScenario::TearDown();
  }
};

TEST_P(RealBrowserScenario, PairsThroughFirefoxAsTheDefaultBrowser) {
  const CookieCase& c = GetParam();
  std::vector<std::string> cookies;
  size_t cookie_bytes = 0;
  for (size_t i = 0; i < c.count; ++i) {
    const std::string name = "dev_cookie_" + std::to_string(i);
    cookies.push_back(name + "=" + std::string(c.bytes_each - name.size() - 1, 'v') + "; Path=/");
    cookie_bytes += c.bytes_each;
  }
  serve_approval_page(service_, cookies);
  auto& program = launch();

  ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); })) << "no window shown";
  const auto shown = mapped(kMainTitle);
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(display_->press_keys(shown[0], {"Tab", "Return"}));
    opened = wait_until([&] { return !browser_addresses().empty(); }, 5s);
  }
  ASSERT_TRUE(opened) << "the connect button did not open the browser";

  // Firefox follows the approval page's redirects to the program's loopback address.
  ASSERT_TRUE(wait_until([&] { return stored_key().has_value(); }, 60s)) << "no key stored";
  EXPECT_EQ(stored_key(), "vk_test_key");
  const auto pair = service_.requests_to("/api/v1/desktop/pair");
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].json().value("code", ""), "pair-code-1");
  EXPECT_TRUE(wait_until([&] { return reads(program, "המחשב מחובר"); }))
      << "the page does not show the connected view";

  // The browser held the cookies when it was sent on to the pairing port: the approval, on
  // the same host, carried them.
  const auto approval = service_.requests_to("/desktop/approve");
  ASSERT_EQ(approval.size(), 1u);
  const std::string sent = approval[0].header("cookie").value_or("");
  EXPECT_GE(sent.size(), cookie_bytes);
  if (c.count == 0) {
    EXPECT_EQ(sent, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Pairing, RealBrowserScenario,
                         // About 5 KB of cookies in all, more than one read of 4,096 bytes holds
                         // with the rest of Firefox's head.
                         ::testing::Values(CookieCase{"no_cookies", 0, 0},
                                           CookieCase{"cookies_of_5_kb", 3, 1700}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vandrel::test
