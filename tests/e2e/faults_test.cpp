// How the program ends: the tray's quit, also while an upload is under way, a start-up whose
// shortcut another program holds, and a crash, reported by the next start.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "crash/crash_reporter.h"
#include "desktop_scenario.h"
#include "shortcut_holder.h"
#include "support/fake_ingest.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(DesktopScenario, TheTraysQuitEndsTheProgramAlsoDuringASlowUpload) {
  store_key("vk_stored_key");
  fs::create_directories(inbox());
  write_settings({{"api_base", service_.base_url()}, {"watch_folders", {inbox().string()}}});
  // The service takes the document and never answers.
  service_.set_default("/api/v1/documents", FakeAnswer::never());
  std::ofstream(inbox() / "slow.pdf", std::ios::binary) << "%PDF-1.4\nslow\n%%EOF\n";

  auto& program = launch({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the upload did not begin";
  // The upload may begin before the tray item is registered.
  ASSERT_TRUE(wait_until([&] { return bus_->click_menu("יציאה"); })) << "no quit item in the tray";
  EXPECT_EQ(program.wait_for_exit(10s), 0);
}

TEST_F(DesktopScenario, AShortcutHeldElsewhereEndsStartUp) {
  store_key("vk_stored_key");
  ShortcutHolder holder(display_name());
  ASSERT_TRUE(holder.holding());
  auto& program = launch({"--hidden"});
  EXPECT_EQ(program.wait_for_exit(20s), 101);
  EXPECT_NE(program.standard_error().find("error while building Vandrel Desktop"),
            std::string::npos);
}

// The event of an envelope: its third line (after the envelope's and the item's headers).
nlohmann::json envelope_event(const std::string& body) {
  const size_t first = body.find('\n');
  const size_t second = body.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return nullptr;
  return nlohmann::json::parse(body.substr(second + 1), nullptr, false);
}

TEST_F(DesktopScenario, ACrashIsReportedByTheNextStart) {
  store_key("vk_stored_key");
  fs::create_directories(inbox());
  write_settings({{"api_base", service_.base_url()}, {"watch_folders", {inbox().string()}}});
  const auto document = inbox() / "payroll-march.pdf";
  std::ofstream(document, std::ios::binary) << "%PDF-1.4\npayroll\n%%EOF\n";
  FakeIngest ingest;
  const std::string endpoint = std::string(kCrashEndpointVariable) + "=" + ingest.endpoint();

  // The program knows the key, a login token and a document path when it dies.
  auto& crashed = launch({"--hidden"}, {}, {endpoint});
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the document was not uploaded";
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/desktop/login").empty(); }, 30s))
      << "no login token was used";
  crashed.send_signal(SIGSEGV);
  EXPECT_EQ(crashed.wait_for_exit(10s), 128 + SIGSEGV);
  EXPECT_TRUE(ingest.bodies().empty()) << "a signal's report waits for the next start";

  auto& next = launch({"--hidden"}, {}, {endpoint});
  ASSERT_TRUE(wait_until([&] { return !ingest.bodies().empty(); }, 30s)) << "no report arrived";
  const auto body = ingest.bodies().front();
  const auto event = envelope_event(body);
  ASSERT_TRUE(event.is_object()) << body;
  EXPECT_EQ(event.value("release", ""), std::string(build::kPackageName) + "@" + build::kVersion);
  EXPECT_EQ(event.value("level", ""), "fatal");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception.value("type", ""), "SIGSEGV");
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty()) << body;
  const std::vector<std::string> secrets = {"vk_stored_key", "login-token-1",
                                            document.filename().string(), home().string()};
  for (const auto& secret : secrets)
    EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;

  // Sent once: the program runs on, and the ingest hears nothing more.
  EXPECT_FALSE(wait_until([&] { return ingest.bodies().size() > 1; }, 2s));
  EXPECT_TRUE(next.running());
}

}  // namespace
}  // namespace vandrel::test
