// A first start without a stored key: onboarding, pairing through the browser, the inbox and the
// first upload.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "desktop_scenario.h"
#include "support/file_modes.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  auto at = events.begin();
  for (const auto& event : wanted) {
    at = std::find(at, events.end(), event);
    if (at == events.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(DesktopScenario, FirstStartPairsThroughTheBrowserAndUploadsFromTheInbox) {
  auto& program = launch();

  // What the user sees: the tray item and the onboarding window only.
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";
  EXPECT_EQ(bus_->item_property("Title"), "Vandrel Desktop");
  ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); })) << "no window shown";
  auto shown = mapped(kMainTitle);
  ASSERT_EQ(shown.size(), 1u) << "the main window must stay hidden";
  EXPECT_EQ(shown[0].width, 520);
  EXPECT_EQ(shown[0].height, 560);
  // Named after the installed desktop entry, not after the executable.
  EXPECT_EQ(display().window_class(shown[0]), "\"io.vandrel.desktop\", \"io.vandrel.desktop\"");
  EXPECT_TRUE(mapped(kSettingsTitle).empty());

  // Tab then Enter presses the connect button; the page may still be loading at the first try.
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(display_->press_keys(shown[0], {"Tab", "Return"}));
    opened = wait_until([&] { return !browser_addresses().empty(); }, 5s);
  }
  ASSERT_TRUE(opened) << "the connect button did not open the browser";
  const std::regex pair_page("^" + service_.base_url() + "/desktop/pair\\?port=[0-9]+&device=.+$");
  EXPECT_TRUE(std::regex_match(browser_addresses().front(), pair_page))
      << browser_addresses().front();

  // The browser handed over its code: the service exchanged it for the key.
  ASSERT_TRUE(wait_until([&] { return stored_key().has_value(); }, 30s)) << "no key stored";
  EXPECT_EQ(stored_key(), "vk_test_key");
  auto pair = service_.requests_to("/api/v1/desktop/pair");
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].json().value("code", ""), "pair-code-1");

  // The inbox is set up as the one watched folder.
  ASSERT_TRUE(wait_until([&] {
    auto settings = read_settings();
    return settings.is_object() && settings.contains("watch_folders") &&
           !settings["watch_folders"].empty();
  })) << "no watched folder saved";
  EXPECT_EQ(read_settings()["watch_folders"], nlohmann::json::array({inbox().string()}));
  EXPECT_TRUE(fs::is_directory(inbox()));
  // The onboarding page shows the connected view with that folder.
  EXPECT_TRUE(wait_until([&] { return reads(program, inbox().string()); }))
      << "the page does not show the inbox";
  EXPECT_TRUE(reads(program, "המחשב מחובר")) << "the page does not show the connected view";

  // The pairing answer's login token signs the main window in.
  EXPECT_TRUE(wait_until([&] { return !service_.requests_to("/desktop/login").empty(); }))
      << "the main window was not sent to the login page";

  // A document copied into the inbox arrives at the service.
  ASSERT_TRUE(wait_until([&] {
    auto events = activity_events();
    return std::find(events.begin(), events.end(), "watcher_started") != events.end();
  })) << "the watcher did not start";
  const std::string content = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  { std::ofstream(home() / "invoice.pdf", std::ios::binary) << content; }
  fs::copy_file(home() / "invoice.pdf", inbox() / "invoice.pdf");
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the document was not uploaded";

  const auto upload = service_.requests_to("/api/v1/documents").front();
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.header("authorization"), "Bearer vk_test_key");
  const std::string type = upload.header("content-type").value_or("");
  std::smatch boundary;
  ASSERT_TRUE(std::regex_match(
      type, boundary, std::regex("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})")))
      << type;
  const std::string expected = "--" + boundary[1].str() +
                               "\r\nContent-Disposition: form-data; name=\"files\"; "
                               "filename=\"invoice.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" +
                               content + "\r\n--" + boundary[1].str() + "--\r\n";
  EXPECT_EQ(upload.body, expected);
  EXPECT_EQ(upload.header("content-length"), std::to_string(expected.size()));

  EXPECT_TRUE(wait_until([&] {
    return in_order(activity_events(), {"paired", "watcher_started", "uploaded"});
  })) << "the activity log lacks paired, watcher_started, uploaded in that order";
  EXPECT_TRUE(wait_until([&] {
    return bus_->item_property("Title") == "Vandrel — 1 מסמכים עלו מאז ההפעלה";
  })) << "tray title: "
      << bus_->item_property("Title").value_or("(none)");
  EXPECT_TRUE(wait_until([&] {
    for (const auto& notification : bus_->notifications())
      if (notification.summary == "Vandrel" &&
          notification.body == "המסמך “invoice.pdf” הועלה ומעובד…")
        return true;
    return false;
  })) << "no upload notice";

  // What the program keeps is out of other users' reach under the usual umask: the settings,
  // the records, the log, the web view's folders and its cookie store. The inbox is the user's
  // documents folder, made as any other.
  EXPECT_TRUE(wait_until([&] { return fs::exists(settings_folder() / "state.json"); }))
      << "no upload records stored";
  EXPECT_EQ(reachable_by_others(), std::vector<std::string>{});
  EXPECT_EQ(test::mode_of(home() / ".local/share/io.vandrel.desktop/webview/cookies.sqlite"), 0600);
  EXPECT_EQ(test::mode_of(inbox()), 0755);
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
