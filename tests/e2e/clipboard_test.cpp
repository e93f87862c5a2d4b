// The clipboard shortcut: an image on the clipboard becomes a capture file and an upload.

#include <gtest/gtest.h>

#include <fstream>

#include "desktop_scenario.h"
#include "support/file_modes.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(DesktopScenario, CtrlShiftVUploadsTheClipboardsImage) {
  store_key("vk_stored_key");
  auto& program = launch({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";

  const fs::path image = fs::path(VANDREL_SOURCE_DIR) / "icons" / "32x32.png";
  ASSERT_TRUE(offer_clipboard_image(image)) << "xclip did not take the clipboard";

  ASSERT_TRUE(display_->press_keys({"ctrl+shift+v"}));
  ASSERT_TRUE(wait_until([&] { return !captures().empty(); })) << "no capture file";
  const auto file = captures().front();
  EXPECT_TRUE(file.filename().string().ends_with(".png"));
  std::ifstream in(file, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");

  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the capture was not uploaded";
  const auto upload = service_.requests_to("/api/v1/documents").front();
  EXPECT_NE(
      upload.body.find("filename=\"" + file.filename().string() + "\"\r\nContent-Type: image/png"),
      std::string::npos);
  // The image, its folder and its upload record are the user's alone. (The settings file is the
  // scenario's own, written before the start, which the program only reads.)
  EXPECT_TRUE(wait_until([&] { return fs::exists(settings_folder() / "state.json"); }));
  EXPECT_EQ(test::mode_of(file), 0600);
  EXPECT_EQ(test::mode_of(file.parent_path()), 0700);
  EXPECT_EQ(test::mode_of(settings_folder() / "state.json"), 0600);
  EXPECT_EQ(test::mode_of(settings_folder()), 0700);
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
