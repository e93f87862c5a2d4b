// The capture shortcut in a Wayland session: bound through the desktop portal, never grabbed on
// the X display.

#include <gtest/gtest.h>

#include "desktop_scenario.h"
#include "platform/linux/portal_shortcut.h"
#include "shortcut_holder.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(DesktopScenario, OnWaylandThePortalsActivationUploadsTheClipboardsImage) {
  auto& portal = bus_->serve_portal();
  // Another X client holds the keys: a grab on the X display would end start-up.
  ShortcutHolder holder(display_name());
  ASSERT_TRUE(holder.holding());
  store_key("vk_stored_key");
  auto& program = launch({"--hidden"}, {}, {"XDG_SESSION_TYPE=wayland"});
  ASSERT_TRUE(wait_until([&] { return portal.bound(); })) << "the shortcut was not bound";

  const fs::path image = fs::path(VANDREL_SOURCE_DIR) / "icons" / "32x32.png";
  ASSERT_TRUE(offer_clipboard_image(image)) << "xclip did not take the clipboard";

  portal.emit("Activated", "capture");
  portal.emit("Deactivated", "capture");
  ASSERT_TRUE(wait_until([&] { return !captures().empty(); })) << "no capture file";
  const auto file = captures().front();
  ASSERT_TRUE(wait_until([&] { return !service_.requests_to("/api/v1/documents").empty(); }, 30s))
      << "the capture was not uploaded";
  const auto upload = service_.requests_to("/api/v1/documents").front();
  EXPECT_NE(
      upload.body.find("filename=\"" + file.filename().string() + "\"\r\nContent-Type: image/png"),
      std::string::npos);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.standard_error().find("shortcut"), std::string::npos)
      << program.standard_error();
}

TEST_F(DesktopScenario, OnWaylandWithoutAPortalTheProgramRunsWithoutTheShortcutAndSaysWhy) {
  // Held by another X client: an X11 grab tried as a fallback would end start-up.
  ShortcutHolder holder(display_name());
  ASSERT_TRUE(holder.holding());
  store_key("vk_stored_key");
  auto& program = launch({"--hidden"}, {}, {"WAYLAND_DISPLAY=wayland-0"});
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";
  ASSERT_TRUE(wait_until([&] {
    return program.standard_error().find(kNoPortal) != std::string::npos;
  })) << "no reason given";
  EXPECT_EQ(count_of(program.standard_error(), std::string(kNoPortal) + "\n"), 1u);
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
