/*
 * Tests the menu that build_tray sets up. Choosing an item by id runs the matching window or exit
 * action through the fake shell, which records each call as "target:action". Ids match only
 * exactly, and building needs a default icon.
 */
#include "ui/tray.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vandrel {
namespace {

using Calls = std::vector<std::string>;

// Each case uses a fresh app, so one case's windows or exit cannot leak into the next. Differences
// in case, trailing spaces and the empty id all make an id unknown, and an unknown id does
// nothing.
TEST(Tray, MenuItemsActByTheirExactId) {
  struct Case {
    std::string id;
    Calls calls;
    std::optional<int> exit_status;
  } cases[] = {
      {"open", {"main:show", "main:unminimize", "main:focus"}, std::nullopt},
      {"settings", {"settings:build"}, std::nullopt},
      {"quit", {"exit:0"}, 0},
      {"Open", {}, std::nullopt},
      {"quit ", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TestApp t;
    ASSERT_TRUE(build_tray(t).ok());
    // "open" needs the main window to exist; without it show_main_window records nothing.
    t.shell.add_window("main");
    // Only calls made after the choice are compared, which leaves out the tray build and the
    // window setup.
    const size_t before = t.shell.calls().size();
    t.shell.choose_tray_item(c.id);
    const auto calls = t.shell.calls();
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()), c.calls) << c.id;
    EXPECT_EQ(t.shell.exit_status(), c.exit_status) << c.id;
  }
}

TEST(Tray, SettingsTwiceOpensOneWindow) {
  test::TestApp t;
  ASSERT_TRUE(build_tray(t).ok());
  t.shell.choose_tray_item("settings");
  t.shell.choose_tray_item("settings");
  EXPECT_EQ(t.shell.built_windows().size(), 1u);
  // The second choice finds the settings window already built and only brings it forward.
  EXPECT_EQ(t.shell.calls().back(), "settings:focus");
}

TEST(Tray, WithoutADefaultIconTheTrayCannotBeBuilt) {
  test::TestApp t;
  t.shell.set_default_icon(std::nullopt);
  // A missing icon makes the build throw rather than return an error, and no tray is left behind.
  EXPECT_ANY_THROW((void)build_tray(t));
  EXPECT_FALSE(t.shell.built_tray());
}

}  // namespace
}  // namespace vandrel
