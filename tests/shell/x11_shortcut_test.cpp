#include "platform/linux/x11_shortcut.h"

#include <gtest/gtest.h>

#include "gtk_session.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(X11Shortcut, PressesOfTheCombinationReachTheHandlerWhateverTheLocks) {
  int presses = 0;
  auto shortcut = X11Shortcut::grab(nullptr, [&] { ++presses; });
  ASSERT_TRUE(shortcut.ok()) << shortcut.error();
  struct Case {
    const char* keys;
    int presses;
  };
  const Case cases[] = {
      {"key ctrl+shift+v", 1},
      {"key Num_Lock key ctrl+shift+v key Num_Lock", 1},
      {"key Caps_Lock key ctrl+shift+v key Caps_Lock", 1},
      {"key Num_Lock key Caps_Lock key ctrl+shift+v key Caps_Lock key Num_Lock", 1},
      {"key ctrl+v key shift+v key v", 0},
      {"keydown ctrl+shift+v sleep 0.8 keyup ctrl+shift+v", 1},  // held: autorepeat counts once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    presses = 0;
    ASSERT_TRUE(test::type_keys(c.keys));
    test::pump_until([&] { return presses > c.presses; }, 400ms);
    EXPECT_EQ(presses, c.presses);
  }
}

TEST(X11Shortcut, ACombinationHeldByAnotherClientIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_v), ControlMask | ShiftMask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto refused = X11Shortcut::grab(nullptr, [] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the global shortcut Ctrl+Shift+V is already registered by another program");
  // Once the other client lets go, the grab works. The release is synced, since the server
  // handles a closing connection in its own time.
  XUngrabKey(other, XKeysymToKeycode(other, XK_v), ControlMask | ShiftMask,
             DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_TRUE(X11Shortcut::grab(nullptr, [] {}).ok());
  XCloseDisplay(other);
}

TEST(X11Shortcut, NoDisplayIsAnError) {
  auto missing = X11Shortcut::grab(":4097", [] {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no X11 display to register the global shortcut with");
}

}  // namespace
}  // namespace vandrel
