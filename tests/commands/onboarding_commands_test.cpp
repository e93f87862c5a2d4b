/*
 * Tests the onboarding commands against a real config file, a temporary desktop folder, the fake
 * shell's windows and a fake pairing service. complete_onboarding makes Vandrel-Inbox on the
 * desktop, saves it as the only watch folder and wakes the daemon, or answers the first folder
 * already set. finish_onboarding and open_settings_window act on windows only. start_pairing opens
 * a pairing page in the browser, takes the code on a loopback port and exchanges it with the
 * service for an API key. An open settings window is reloaded after a save it did not ask for.
 */
#include "commands/onboarding_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "activity/activity_log.h"
#include "bridge_fixture.h"
#include "config/config.h"
#include "fake_service/fake_service.h"
#include "pairing/loopback_client.h"
#include "util/json_text.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::Bridge;
using test::rejected;
using test::resolved;

// The first call creates the folder and saves the defaults with only that folder watched.
TEST(OnboardingCommands, CompleteOnboardingSetsUpTheDesktopInboxOnce) {
  Bridge b;
  const std::filesystem::path inbox = b.t.desktop() / "Vandrel-Inbox";
  EXPECT_EQ(b.call("complete_onboarding", "{}", false, "onboarding"),
            resolved(json_string_text(inbox.string())));
  EXPECT_TRUE(std::filesystem::is_directory(inbox));
  AppConfig expected = default_config();
  expected.watch_folders = {inbox.string()};
  EXPECT_EQ(load_config(b.app), expected);
  EXPECT_EQ(b.wakes(), 1);
  // Never the autostart entry, whatever autostart holds.
  EXPECT_TRUE(b.t.shell.calls().empty());

  // Called again: the folder is set, nothing is written, the watcher is still woken.
  const auto written = std::filesystem::last_write_time(config_path(b.app));
  // The config file's write time is unchanged, showing the save was skipped, yet one more wake is
  // sent.
  EXPECT_EQ(b.call("complete_onboarding"), resolved(json_string_text(inbox.string())));
  EXPECT_EQ(std::filesystem::last_write_time(config_path(b.app)), written);
  EXPECT_EQ(b.wakes(), 1);
}

TEST(OnboardingCommands, CompleteOnboardingReloadsAnOpenSettingsWindowWhenItSaves) {
  Bridge b;
  b.t.shell.add_window("settings");
  // From the settings window itself: it knows what it asked for.
  EXPECT_TRUE(b.call("complete_onboarding", "{}", false, "settings").resolved);
  EXPECT_TRUE(b.t.shell.calls().empty());
  ASSERT_TRUE(std::filesystem::remove(config_path(b.app)));
  EXPECT_TRUE(b.call("complete_onboarding", "{}", false, "onboarding").resolved);
  EXPECT_EQ(b.t.shell.calls(), std::vector<std::string>{"settings:reload"});
  // The folder is set already: nothing changed, nothing reloaded.
  EXPECT_TRUE(b.call("complete_onboarding", "{}", false, "onboarding").resolved);
  EXPECT_EQ(b.t.shell.calls(), std::vector<std::string>{"settings:reload"});
}

// With folders already set, the first in stored order is answered, no inbox is made and the
// watcher is still woken.
TEST(OnboardingCommands, CompleteOnboardingAnswersTheFirstFolderAlreadySet) {
  Bridge b;
  AppConfig config = default_config();
  config.watch_folders = {"/nowhere/first", "/nowhere/second"};
  ASSERT_TRUE(save_config(b.app, config).ok());
  EXPECT_EQ(b.call("complete_onboarding"), resolved("\"/nowhere/first\""));
  EXPECT_FALSE(std::filesystem::exists(b.t.desktop() / "Vandrel-Inbox"));
  EXPECT_EQ(b.wakes(), 1);
}

// An existing inbox is reused and becomes the one watch folder.
TEST(OnboardingCommands, CompleteOnboardingWithAnExistingInboxButNoFolderSetSucceeds) {
  Bridge b;
  std::filesystem::create_directories(b.t.desktop() / "Vandrel-Inbox");
  EXPECT_TRUE(b.call("complete_onboarding").resolved);
  EXPECT_EQ(load_config(b.app).watch_folders.size(), 1u);
  EXPECT_EQ(b.wakes(), 1);
}

TEST(OnboardingCommands, CompleteOnboardingThatCannotCreateTheInboxChangesNothing) {
  Bridge b;
  // The Desktop is a file, so nothing can be made inside it.
  std::filesystem::remove(b.t.desktop());
  std::ofstream(b.t.desktop()) << "not a folder";
  EXPECT_EQ(b.call("complete_onboarding"),
            rejected(json_string_text("Not a directory (os error 20)")));
  EXPECT_FALSE(std::filesystem::exists(config_path(b.app)));
  EXPECT_EQ(b.wakes(), 0);
}

TEST(OnboardingCommands, CompleteOnboardingThatCannotSaveKeepsTheFolderAndWakesNothing) {
  Bridge b;
  // A file where the config's folder should be makes the save fail after the inbox exists. The
  // inbox stays and no wake is sent.
  std::filesystem::create_directories(config_path(b.app).parent_path().parent_path());
  std::ofstream(config_path(b.app).parent_path()) << "in the way";
  const auto answer = b.call("complete_onboarding");
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.json.find("os error"), std::string::npos) << answer.json;
  EXPECT_TRUE(std::filesystem::is_directory(b.t.desktop() / "Vandrel-Inbox"));
  EXPECT_EQ(b.wakes(), 0);
}

TEST(OnboardingCommands, WithoutADesktopTheInboxGoesIntoTheCurrentFolder) {
  Bridge b;
  auto folders = b.app.folders();
  folders.desktop.reset();
  // A second app sharing the keyring and the first app's DaemonHandle, so its wake arrives on this
  // Bridge's channel.
  auto no_desktop = b.t.make_app(folders, b.keyring);
  no_desktop->manage(b.app.try_state<DaemonHandle>());
  const auto here = std::filesystem::current_path();
  // The current directory is moved to the test root around the call, so the relative
  // ./Vandrel-Inbox lands there.
  std::filesystem::current_path(b.t.root());
  auto answer = complete_onboarding(*no_desktop, *b.app.try_state<DaemonHandle>());
  std::filesystem::current_path(here);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "./Vandrel-Inbox");
  EXPECT_TRUE(std::filesystem::is_directory(b.t.root() / "Vandrel-Inbox"));
  EXPECT_EQ(b.wakes(), 1);
}

TEST(OnboardingCommands, FinishOnboardingShowsTheMainWindowThenTheOnboardingWindowCloses) {
  Bridge b;
  b.t.shell.add_window("main");
  b.t.shell.add_window("onboarding");
  EXPECT_EQ(b.call("finish_onboarding", "{}", false, "onboarding"), resolved("null"));
  // drain lets queued shell work finish before calls are read. The onboarding window closes before
  // main is shown, unminimized and focused.
  b.t.shell.drain();
  EXPECT_EQ(b.t.shell.calls(), (std::vector<std::string>{"onboarding:close", "main:show",
                                                         "main:unminimize", "main:focus"}));
  EXPECT_EQ(b.t.shell.window("onboarding"), nullptr);
  EXPECT_EQ(b.wakes(), 0);

  // Already closed, or a close that cannot be delivered: the main window all the same.
  b.t.shell.add_window("onboarding");
  // A failing close and then a missing onboarding window still answer null and focus main, three
  // focus calls in all.
  b.t.shell.fail("onboarding:close", "gone");
  EXPECT_EQ(b.call("finish_onboarding"), resolved("null"));
  b.t.shell.remove_window("onboarding");
  EXPECT_EQ(b.call("finish_onboarding"), resolved("null"));
  const auto calls = b.t.shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "main:focus"), 3);
}

TEST(OnboardingCommands, OpenSettingsWindowTwiceLeavesOneFocusedWindowAndAnswersNull) {
  Bridge b;
  EXPECT_EQ(b.call("open_settings_window", "{}", false, "onboarding"), resolved("null"));
  EXPECT_EQ(b.call("open_settings_window", "{}", false, "onboarding"), resolved("null"));
  // The second call reuses the window the first built and focuses it. When building fails the
  // command still answers null.
  EXPECT_EQ(b.t.shell.built_windows().size(), 1u);
  EXPECT_EQ(b.t.shell.calls().back(), "settings:focus");
  b.t.shell.remove_window("settings");
  b.t.shell.fail("build_window", "no display");
  EXPECT_EQ(b.call("open_settings_window"), resolved("null"));
}

// The pairing page's port, once the pairing has asked the browser to open it.
uint16_t pairing_port(Bridge& b, size_t nth) {
  // Polls until the shell has opened more than nth URLs, then takes the value after port= up to
  // the next ampersand.
  std::string page;
  EXPECT_TRUE(test::eventually([&] {
    const auto urls = b.t.shell.opened_urls();
    if (urls.size() <= nth) return false;
    page = urls[nth];
    return true;
  }));
  const size_t at = page.find("port=") + 5;
  return static_cast<uint16_t>(std::stoi(page.substr(at, page.find('&', at) - at)));
}

void browser_brings(uint16_t port, const std::string& code) {
  // Acts as the browser, sending the code to the loopback pairing page and reading the reply.
  test::LoopbackClient browser(port);
  browser.send("GET /pair?code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  (void)browser.read_all();
}

TEST(OnboardingCommands, StartPairingRunsInATaskAndWakesBeforeItAnswers) {
  test::FakeService service;
  Bridge b;
  b.t.shell.add_window("main");
  ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = service.base_url()}).ok());
  service.enqueue("/api/v1/desktop/pair",
                  test::FakeAnswer::json(200, {{"apiKey", "vk_paired"}, {"keyName", "Laptop"}}));
  // Both answers are queued for the same path and served in order: the first exchange gets the
  // key, the second a 401.
  service.enqueue("/api/v1/desktop/pair", test::FakeAnswer::json(401, {{"error", "bad code"}}));

  // Two calls without waiting: each has its own task and its own answer.
  auto first = b.t.shell.invoke("start_pairing", "{}", "onboarding");
  // Each invoke opens its own page, so each pairing has its own port.
  const uint16_t first_port = pairing_port(b, 0);
  auto second = b.t.shell.invoke("start_pairing", "{}", "settings");
  const uint16_t second_port = pairing_port(b, 1);
  // The main thread stays free meanwhile.
  EXPECT_TRUE(b.call("get_settings").resolved);

  // Only the successful exchange stores the key, answers the key's name and wakes the daemon.
  browser_brings(first_port, "c1");
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), resolved("\"Laptop\""));
  EXPECT_EQ(read_api_key(b.app), "vk_paired");
  EXPECT_EQ(b.wakes(), 1);

  browser_brings(second_port, "c2");
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  // The 401 is rejected with text built from the status and the service's error, and sends no
  // wake.
  EXPECT_EQ(second.get(), rejected(json_string_text("החלפת הקוד נכשלה (401): bad code")));
  EXPECT_EQ(b.wakes(), 0);
}

TEST(OnboardingCommands, APairingReloadsAnOpenSettingsWindowUnlessItCameFromIt) {
  const struct {
    const char* window;
    int status;
    bool reloaded;
  } cases[] = {
      {"onboarding", 200, true},
      {"settings", 200, false},
      {"onboarding", 401, false},
  };
  // A successful pairing reloads the settings window only when started from another window. A
  // failed exchange reloads nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.status));
    test::FakeService service;
    Bridge b;
    b.t.shell.add_window("settings");
    ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = service.base_url()}).ok());
    service.enqueue("/api/v1/desktop/pair",
                    test::FakeAnswer::json(c.status, {{"apiKey", "vk_paired"}, {"keyName", "PC"}}));
    auto answer = b.t.shell.invoke("start_pairing", "{}", c.window);
    browser_brings(pairing_port(b, 0), "c1");
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get().resolved, c.status == 200);
    b.t.shell.drain();
    const auto calls = b.t.shell.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "settings:reload"), c.reloaded ? 1 : 0);
  }
}

}  // namespace
}  // namespace vandrel
