// How the program ends: the tray's quit, also while an upload is under way, and a start-up whose
// shortcut another program holds.

#include <gtest/gtest.h>

#include <fstream>

#include "desktop_scenario.h"
#include "shortcut_holder.h"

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
  ASSERT_TRUE(bus_->click_menu("יציאה"));
  EXPECT_EQ(program.wait_for_exit(10s), 0);
}

TEST_F(DesktopScenario, AShortcutHeldElsewhereEndsStartUp) {
  store_key("vk_stored_key");
  ShortcutHolder holder;
  ASSERT_TRUE(holder.holding());
  auto& program = launch({"--hidden"});
  EXPECT_EQ(program.wait_for_exit(20s), 101);
  EXPECT_NE(program.standard_error().find("error while building Vandrel Desktop"),
            std::string::npos);
}

}  // namespace
}  // namespace vandrel::test
