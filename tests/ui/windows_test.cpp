/*
 * Tests the window helpers against the fake shell. The main window is brought forward only if it
 * already exists. The settings and onboarding windows are built on first use and reused while
 * open. A failed build is dropped, and a settings change reloads an open settings window unless
 * the settings window made the change.
 */
#include "ui/windows.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vandrel {
namespace {

using Calls = std::vector<std::string>;

TEST(Windows, MainWindowIsShownRestoredAndFocusedInThatOrder) {
  test::TestApp t;
  show_main_window(t);  // before the main window exists: nothing
  EXPECT_TRUE(t.shell.calls().empty());
  t.shell.add_window("main");
  show_main_window(t);
  // The window is shown first, then restored from minimized, then focused.
  EXPECT_EQ(t.shell.calls(), (Calls{"main:show", "main:unminimize", "main:focus"}));
}

TEST(Windows, LocalWindowIsBuiltOnceAndThenOnlyBroughtForward) {
  test::TestApp t;
  // Two calls give a single build. The show and focus that follow bring the existing window
  // forward.
  show_settings_window(t);
  show_settings_window(t);
  EXPECT_EQ(t.shell.calls(), (Calls{"settings:build", "settings:show", "settings:focus"}));
  auto built = t.shell.built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].url, "settings.html");
  EXPECT_TRUE(built[0].local_page);
  EXPECT_EQ(built[0].title, "Vandrel — הגדרות");
  EXPECT_EQ(std::pair(built[0].width, built[0].height), std::pair(560, 720));
  EXPECT_TRUE(built[0].resizable);

  // Closed by the user: the next call builds a fresh one.
  t.shell.remove_window("settings");
  // The window is looked up by id on each call, so once it has been removed a new one is built.
  show_settings_window(t);
  EXPECT_EQ(t.shell.built_windows().size(), 2u);
}

TEST(Windows, OnboardingWindowIsNotResizableAndABuildFailureIsDropped) {
  test::TestApp t;
  // A non-empty message makes the next build fail, and the empty message clears the failure for
  // the second call.
  t.shell.fail_build_window("no display");
  show_onboarding_window(t);
  // The failed build is not retried and leaves no window registered.
  EXPECT_EQ(t.shell.window("onboarding"), nullptr);
  t.shell.fail_build_window("");
  show_onboarding_window(t);
  auto built = t.shell.built_windows();
  // Only the successful build is recorded.
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].url, "onboarding.html");
  EXPECT_EQ(built[0].title, "Vandrel");
  EXPECT_EQ(std::pair(built[0].width, built[0].height), std::pair(520, 560));
  EXPECT_FALSE(built[0].resizable);
}

TEST(Windows, AnOpenSettingsWindowIsReloadedUnlessTheChangeCameFromIt) {
  const struct {
    bool open;
    const char* changed_by;
    Calls calls;
  } cases[] = {
      {false, "", {}},
      {true, "", {"settings:reload"}},
      {true, "onboarding", {"settings:reload"}},
      {true, "settings", {}},
  };
  // A change with no source, or one from another window, reloads an open settings window. A change
  // from "settings" itself does not, and a closed window is never created.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.open ? "open, " : "closed, ") + c.changed_by);
    test::TestApp t;
    if (c.open) t.shell.add_window("settings");
    reload_settings_window(t, c.changed_by);
    EXPECT_EQ(t.shell.calls(), c.calls);
  }
}

}  // namespace
}  // namespace vandrel
