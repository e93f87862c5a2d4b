// Starts with a stored key: hidden start with the window sign-in, and second launches with and
// without documents.

#include <gtest/gtest.h>

#include <fstream>

#include "desktop_scenario.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_event(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

TEST_F(DesktopScenario, HiddenStartSignsTheWindowInAndASecondLaunchShowsIt) {
  store_key("vk_stored_key");
  auto& first = launch({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";

  // The window sign-in asks for a login token with the key and sends `main` to the login page.
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/desktop/login").empty(); }, 30s))
      << "the main window was not sent to the login page";
  auto token = service_.requests_to("/api/v1/desktop/login-token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].method, "POST");
  EXPECT_EQ(token[0].header("authorization"), "Bearer vk_stored_key");
  EXPECT_EQ(service_.requests_to("/desktop/login")[0].target, "/desktop/login?token=login-token-1");
  EXPECT_TRUE(wait_until([&] { return has_event(activity_events(), "window_login_ok"); }, 30s))
      << "the session cookie was never seen";
  EXPECT_TRUE(mapped(kMainTitle).empty()) << "a hidden start shows no window";

  // A second launch without arguments hands over and ends; the running program shows `main`.
  auto& second = launch();
  EXPECT_EQ(second.wait_for_exit(20s), 0);
  ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); })) << "main not shown";
  auto shown = mapped(kMainTitle);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].width, 1280);
  EXPECT_EQ(shown[0].height, 820);
  EXPECT_TRUE(first.running());
}

TEST_F(DesktopScenario, SecondLaunchWithADocumentUploadsItFromItsOwnFolder) {
  store_key("vk_stored_key");
  auto& first = launch({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";

  // The document lies only where the second launch runs, not where the first one does.
  const auto folder = home() / "Documents";
  std::ofstream(folder / "receipt.pdf", std::ios::binary) << "%PDF-1.4\nreceipt\n%%EOF\n";
  auto& second = launch({"receipt.pdf"}, folder);
  EXPECT_EQ(second.wait_for_exit(20s), 0);

  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the document was not uploaded";
  const auto upload = service_.requests_to("/api/v1/documents").front();
  EXPECT_NE(upload.body.find("filename=\"receipt.pdf\"\r\nContent-Type: application/pdf"),
            std::string::npos);
  EXPECT_NE(upload.body.find("%PDF-1.4\nreceipt\n%%EOF\n"), std::string::npos);
  EXPECT_TRUE(wait_until([&] {
    for (const auto& notification : bus_->notifications())
      if (notification.summary == "Vandrel" && notification.body == "מסמך אחד נשלח לונדרל")
        return true;
    return false;
  })) << "no one-document notice";
  // The main window stays hidden: documents are not a request to show it.
  EXPECT_TRUE(mapped(kMainTitle).empty());
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace vandrel::test
