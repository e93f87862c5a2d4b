// The program's windows come back by themselves: after their web processes were killed, and after
// a start at which the service could not be reached.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "desktop_scenario.h"
#include "fake_service/web_application.h"
#include "support/free_port.h"
#include "support/web_processes.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the first web process of `program` whose guard flag equals `guarded` and whose pid is
// not in `not_these`; passing a killed pid there lets a wait tell its replacement apart from it.
std::optional<WebProcess> one_web_process(pid_t program, bool guarded,
                                          const std::set<pid_t>& not_these = {}) {
  for (const auto& process : web_processes_of(program))
    if (process.guarded == guarded && !not_these.contains(process.pid)) return process;
  return std::nullopt;
}

class RecoveryScenario : public DesktopScenario {
 protected:
  // Reads the activity log afresh on each call, so it can serve as a `wait_until` condition; true
  // when any entry has that event.
  bool logged(const std::string& event) const {
    const auto events = activity_events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // Requests to the application page "/" that carried the session cookie.
  size_t signed_in_loads() const {
    // Only loads carrying the session cookie count, so a load that came back without its session
    // would not raise this number.
    size_t loads = 0;
    for (const auto& request : service_.requests_to("/"))
      if (request.header("cookie").value_or("").find(kSessionCookie) != std::string::npos) ++loads;
    return loads;
  }
};

// The frame's request for "/done" marks that its script has finished trying the listener, so an
// empty listener afterwards means the attempt was blocked, not merely still pending.
TEST_F(RecoveryScenario, KilledWebProcessesOfTheMainAndTheSettingsWindowComeBack) {
  // The application page frames another site's page, which tries a listener of this computer.
  FakeService listener;
  listener.set_default("/pair", FakeAnswer::text(200, "", "text/plain"));
  FakeService site(foreign_site());
  site.set_default("/done", FakeAnswer::text(200, "", "text/plain"));
  site.set_default("/frame", FakeAnswer::text(200,
                                              "<!doctype html><script>(async () => {"
                                              "try { await fetch('http://127.0.0.1:" +
                                                  std::to_string(listener.port()) +
                                                  "/pair?code=frame', {mode: 'no-cors'}); }"
                                                  " catch (e) {}"
                                                  "await fetch('/done');})();</script>",
                                              "text/html"));
  // The application page embeds the foreign site's frame, so each load of "/" also brings a new
  // "/done".
  service_.set_default("/", FakeAnswer::text(200,
                                             "<!doctype html><title>Vandrel web</title>"
                                             "<h1>Documents</h1><iframe src=\"" +
                                                 site.base_url() + "/frame\"></iframe>",
                                             "text/html"));
  store_key("vk_stored_key");
  auto& program = launch();
  // Both waits come before the counts below, so the first load and the first frame are already in
  // them.
  ASSERT_TRUE(wait_until([&] { return logged("window_login_ok"); }, 30s)) << "not signed in";
  ASSERT_TRUE(wait_until([&] { return !site.requests_to("/done").empty(); }, 30s));

  const auto main_process = one_web_process(program.pid(), true);
  ASSERT_TRUE(main_process) << "no web process holds the guard";
  // These counts are taken before the kill; the checks after it only ask for more than these, or
  // the same number of tokens.
  const size_t loads = signed_in_loads();
  const size_t frames = site.requests_to("/done").size();
  const size_t tokens = service_.requests_to("/api/v1/desktop/login-token").size();
  ASSERT_EQ(::kill(main_process->pid, SIGKILL), 0);
  // Back within seconds, signed in as before, in a new web process that holds the guard.
  EXPECT_TRUE(wait_until([&] { return signed_in_loads() > loads; }, 10s))
      << "the application page did not load again";
  EXPECT_TRUE(wait_until([&] { return site.requests_to("/done").size() > frames; }, 10s));
  EXPECT_TRUE(one_web_process(program.pid(), true, {main_process->pid}));
  // An unchanged token count shows the new process came back signed in without a fresh sign-in
  // through the service.
  EXPECT_EQ(service_.requests_to("/api/v1/desktop/login-token").size(), tokens);
  EXPECT_TRUE(listener.requests().empty());

  // The settings window, from the tray, shows the connection the program holds.
  const std::string connected = "✓ המחשב מחובר לחשבון";
  ASSERT_TRUE(bus_->click_menu("הגדרות"));
  ASSERT_TRUE(wait_until([&] { return reads(program, connected); }, 30s));
  // The settings window's process is the one without the guard.
  const auto settings_process = one_web_process(program.pid(), false);
  ASSERT_TRUE(settings_process);
  ASSERT_EQ(::kill(settings_process->pid, SIGKILL), 0);
  EXPECT_TRUE(wait_until(
      [&] { return one_web_process(program.pid(), false, {settings_process->pid}).has_value(); },
      10s))
      << "no new web process for the settings window";
  EXPECT_TRUE(wait_until([&] { return reads(program, connected); }, 10s))
      << "the settings page did not come back";
  EXPECT_FALSE(logged("window_error"));
  EXPECT_TRUE(program.running());
}

TEST_F(RecoveryScenario, AServiceThatComesUpAfterThePairedStartSignsTheWindowIn) {
  // Nothing listens on this port yet, so every sign-in before `late` exists fails.
  const uint16_t port = free_port();
  write_settings({{"api_base", "http://127.0.0.1:" + std::to_string(port)}});
  store_key("vk_stored_key");
  auto& program = launch();
  // The sign-in at start finds the service down, and so does the one that the window's failed
  // load asks for.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto events = activity_events();
        // Two failures: the sign-in at start and the one asked for after the window's failed load.
        return std::count(events.begin(), events.end(), "window_login_failed") >= 2;
      },
      30s))
      << "the failed load did not sign the window in again";
  // The service comes up on the very port the settings name, only after both failures were logged.
  FakeService late("127.0.0.1", port);
  serve_web_application(late);
  // Without a second launch or a click: by the window's own back-off.
  EXPECT_TRUE(wait_until([&] { return logged("window_login_ok"); }, 40s))
      << "the window was not signed in once the service came up";
  EXPECT_FALSE(late.requests_to("/desktop/login").empty());
  EXPECT_FALSE(late.requests_to("/").empty());
  EXPECT_TRUE(program.running());
}

// Copies the program into its own folder with a guard module cut to 256 bytes beside it.
TEST_F(RecoveryScenario, ADamagedGuardModuleLeavesTheMainWindowLoadingNothingAndSaysSo) {
  // The program installed beside a guard module cut short.
  const fs::path installed = home() / "installed";
  fs::create_directories(installed / "web-extensions");
  fs::copy_file(VANDREL_PROGRAM, installed / "vandrel-desktop");
  const fs::path module =
      fs::path(VANDREL_PROGRAM).parent_path() / "web-extensions" / "vandrel-guard-extension.so";
  std::ifstream in(module, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The check that the module is longer than 256 bytes makes sure the resize below really cuts it
  // short.
  ASSERT_GT(bytes.size(), 256u);
  bytes.resize(256);
  std::ofstream(installed / "web-extensions" / "vandrel-guard-extension.so", std::ios::binary)
      << bytes;
  // The copy is launched, so it finds the damaged module in its own web-extensions folder.
  use_program(installed / "vandrel-desktop");
  write_settings({{"api_base", service_.base_url()}});
  store_key("vk_stored_key");
  serve_web_application(service_);

  auto& program = launch();
  ASSERT_TRUE(wait_until([&] { return logged("window_error"); }, 40s))
      << "the window did not say that it loads nothing";
  // The program's standard error must report that the guard gave no word within 10 s.
  EXPECT_NE(program.standard_error().find("did not say within 10 s that it holds its rules"),
            std::string::npos);
  // No request for "/" at all shows the window never loaded the application page.
  EXPECT_TRUE(service_.requests_to("/").empty()) << "the window loaded without its guard";
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
