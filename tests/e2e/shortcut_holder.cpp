/*
 * Opens its own connection to the named X display and grabs Ctrl+Shift+V on the root window under
 * every mix of Caps Lock and Mod2, so no lock state lets the keys through; the grabs last while
 * the connection stays open, until destruction.
 */
#include "shortcut_holder.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vandrel::test {

ShortcutHolder::ShortcutHolder(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return;
  const Window root = DefaultRootWindow(display);
  const int code = XKeysymToKeycode(display, XK_v);
  for (unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
    XGrabKey(display, code, ControlMask | ShiftMask | locks, root, False, GrabModeAsync,
             GrabModeAsync);
  XSync(display, False);
  display_ = display;
}

ShortcutHolder::~ShortcutHolder() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace vandrel::test
